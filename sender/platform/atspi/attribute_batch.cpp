#include "attribute_batch.h"

#include "atspi_batch.h"
#include "element_handle.h"

namespace desktop::atspi {

namespace {

std::string attributeOf(const std::optional<std::map<std::string, std::string>>& attributes,
                        const char* name) {
  const auto found = attributes->find(name);
  return found == attributes->end() ? std::string() : found->second;
}

}  // namespace

std::optional<AttributeTable> readAttributesTogether(
    const std::vector<std::optional<ObjectAddress>>& objects, const std::vector<std::string>& names) {
  bool wantsExtents = false, wantsLabels = false, wantsTexts = false, wantsLinks = false,
       wantsAttributes = false, wantsChildren = false;
  for (const std::string& name : names) {
    if (name == "AXPosition" || name == "AXSize") {
      wantsExtents = true;
    } else if (name == "AXTitle" || name == "AXDescription") {
      wantsLabels = true;
    } else if (name == "AXValue") {
      wantsTexts = true;
    } else if (name == "AXEmbeddedObjects") {
      wantsLinks = true;
    } else if (name == "AXChildren") {
      wantsChildren = true;
    } else if (name == "AXDisplay" || name == "AXTag") {
      wantsAttributes = true;
    } else {
      return std::nullopt;
    }
  }
  Addresses present;
  for (const auto& object : objects) {
    if (object) present.push_back(*object);
  }
  const auto extents = wantsExtents ? extentsOf(present) : std::vector<std::optional<Extents>>();
  const auto labels = wantsLabels ? labelsOf(present) : std::vector<std::optional<Labels>>();
  const auto texts = wantsTexts ? textsOf(present, kTextPatience)
                                : std::vector<std::optional<std::string>>();
  const auto links = wantsLinks ? embeddedObjectsOf(present) : std::vector<std::optional<Addresses>>();
  const auto attributes = wantsAttributes
                              ? objectAttributesOf(present)
                              : std::vector<std::optional<std::map<std::string, std::string>>>();
  const auto children = wantsChildren ? childrenOf(present) : std::vector<std::optional<Addresses>>();
  AttributeTable table;
  size_t next = 0;
  for (const auto& object : objects) {
    auto& row = table.emplace_back(names.size());
    if (!object) continue;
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
      } else if (name == "AXValue" && texts[k]) {
        row[j] = *texts[k];
      } else if (name == "AXEmbeddedObjects" && links[k]) {
        std::vector<UIElement> list;
        for (const ObjectAddress& address : *links[k]) list.push_back(wrapAddress(address));
        row[j] = std::move(list);
      } else if (name == "AXChildren" && children[k]) {
        std::vector<UIElement> list;
        for (const ObjectAddress& address : *children[k])
          if (UIElement child = wrapAddress(address)) list.push_back(std::move(child));
        row[j] = std::move(list);
      } else if (name == "AXDisplay" && attributes[k]) {
        row[j] = attributeOf(attributes[k], "display");
      } else if (name == "AXTag" && attributes[k]) {
        row[j] = attributeOf(attributes[k], "tag");
      }
    }
  }
  return table;
}

}  // namespace desktop::atspi
