// Shared states by type, created once and kept until the application ends.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace orvix::platform {

class StateStore {
 public:
  // Registers a T made from the arguments; when a T is held already, that one stays and the
  // new one is dropped (false).
  template <class T, class... Args>
  bool manage(Args&&... args) {
    auto value = std::make_shared<T>(std::forward<Args>(args)...);
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The held T, or null. The pointer stays valid as long as the store.
  template <class T>
  T* get() const {
    std::lock_guard lock(mutex_);
    const auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace orvix::platform
