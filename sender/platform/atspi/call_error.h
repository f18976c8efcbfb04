// Small owners for libatspi's out-parameters, shared by the element layer.
#pragma once

#include <glib.h>

#include <string>

namespace desktop::atspi {

// Owns a GError for one call; a failed call means "no value".
struct CallError {
  GError* error = nullptr;
  ~CallError() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  explicit operator bool() const { return error != nullptr; }
};

// Takes a string libatspi allocated; null reads as "".
inline std::string takeString(gchar* text) {
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

}  // namespace desktop::atspi
