#include <cstdio>

int main() {
  std::printf("Orvix Desktop %s\n", ORVIX_VERSION);
  return 0;
}
