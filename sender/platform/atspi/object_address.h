// An accessibility object by its address on the accessibility bus: the
// application's bus name and the object's path. The same object compares
// equal however it was reached.
#pragma once

#include <string>

namespace desktop::atspi {

struct ObjectAddress {
  std::string busName;
  std::string path;
  bool operator==(const ObjectAddress&) const = default;
  bool operator<(const ObjectAddress& other) const {
    return busName != other.busName ? busName < other.busName : path < other.path;
  }
  bool empty() const { return busName.empty() || path.empty(); }
};

// Where every application keeps its top-level object, and the registry's
// own, whose children are the applications.
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kRegistryName = "org.a11y.atspi.Registry";

}  // namespace desktop::atspi
