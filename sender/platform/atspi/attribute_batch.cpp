#include "attribute_batch.h"

#include "atspi_batch.h"

namespace desktop::atspi {

std::optional<AttributeTable> readAttributesTogether(
    const std::vector<AtspiAccessible*>& accessibles, const std::vector<std::string>& names) {
  bool wantsExtents = false, wantsLabels = false;
  for (const std::string& name : names) {
    if (name == "AXPosition" || name == "AXSize") {
      wantsExtents = true;
    } else if (name == "AXTitle" || name == "AXDescription") {
      wantsLabels = true;
    } else {
      return std::nullopt;
    }
  }
  std::vector<AtspiAccessible*> present;
  for (AtspiAccessible* a : accessibles) {
    if (a) present.push_back(a);
  }
  const auto extents = wantsExtents ? extentsOf(present) : std::vector<std::optional<Extents>>();
  const auto labels = wantsLabels ? labelsOf(present) : std::vector<std::optional<Labels>>();
  AttributeTable table;
  size_t next = 0;
  for (AtspiAccessible* a : accessibles) {
    auto& row = table.emplace_back(names.size());
    if (!a) continue;
    const size_t k = next++;
    for (size_t j = 0; j < names.size(); ++j) {
      const std::string& name = names[j];
      if (name == "AXPosition" && extents[k]) {
        row[j] = Point{double(extents[k]->x), double(extents[k]->y)};
      } else if (name == "AXSize" && extents[k]) {
        row[j] = Size{double(extents[k]->width), double(extents[k]->height)};
      } else if (name == "AXTitle" && labels[k]) {
        row[j] = labels[k]->name;
      } else if (name == "AXDescription" && labels[k]) {
        // As readAttribute: web content puts an aria-label in the name.
        row[j] = labels[k]->description.empty() ? labels[k]->name : labels[k]->description;
      }
    }
  }
  return table;
}

}  // namespace desktop::atspi
