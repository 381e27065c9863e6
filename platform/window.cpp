/*
 * Window is a handle of an id and a label onto the application's implementation. Every operation
 * forwards both, with one WindowOp, to impl_->apply and returns its result unchanged, so the
 * handle keeps no window state of its own and its Application must outlive it.
 */
#include "platform/window.hpp"

#include "platform/src/app_impl.hpp"

namespace orvix::platform {

// The answer carries only the window's id, not its label.
NewWindowAnswer NewWindowAnswer::create(const Window& window) {
  return {Kind::Create, window.id()};
}

Window::Window(Application& app, std::uint64_t id, std::string label)
    : app_(&app), id_(id), label_(std::move(label)) {}

std::expected<void, std::string> Window::show() const {
  return app_->impl_->apply(id_, label_, WindowOp::Show);
}

std::expected<void, std::string> Window::hide() const {
  return app_->impl_->apply(id_, label_, WindowOp::Hide);
}

std::expected<void, std::string> Window::unminimize() const {
  return app_->impl_->apply(id_, label_, WindowOp::Unminimize);
}

std::expected<void, std::string> Window::set_focus() const {
  return app_->impl_->apply(id_, label_, WindowOp::Focus);
}

std::expected<void, std::string> Window::close() const {
  return app_->impl_->apply(id_, label_, WindowOp::Close);
}

std::expected<void, std::string> Window::destroy() const {
  return app_->impl_->apply(id_, label_, WindowOp::Destroy);
}

}  // namespace orvix::platform
