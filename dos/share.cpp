// dos/share.cpp: the installation check of the file-sharing extension.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
#include "dos/share.h"

#include <cstdlib>
#include <cstring>

#include "dos/backend.h"

namespace dos {

namespace {
int g_installed = -1;  // -1: not asked yet
}  // namespace

bool ShareInstalled() {
  if (g_installed < 0) {
    const char* env = std::getenv("ZEMTRA_SHARE");
    if (env != nullptr && std::strcmp(env, "0") == 0) {
      g_installed = 0;
    } else {
      g_installed = backend::SharingAvailable() ? 1 : 0;
    }
  }
  return g_installed == 1;
}

void ResetShareInstalled() { g_installed = -1; }

}  // namespace dos
