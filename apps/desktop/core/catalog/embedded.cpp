#include "catalog/embedded.hpp"

#include <fmt/format.h>

#include "base/embedded_files.hpp"
#include "base/fatal.hpp"

MORVEL_EMBEDDED_FILES(morvel_catalog_registry);
MORVEL_EMBEDDED_FILES(morvel_catalog_products);

namespace catalog {

std::string_view embedded_registry_text() {
  // The build embeds exactly one registry.
  return morvel_catalog_registry[0].text();
}

std::span<const ProductText> embedded_product_texts() {
  static const std::vector<ProductText> TEXTS = [] {
    std::vector<ProductText> texts;
    for (const auto& entry : std::span(morvel_catalog_products, morvel_catalog_products_count)) {
      texts.push_back(ProductText{entry.name_text(), entry.text()});
    }
    return texts;
  }();
  return TEXTS;
}

Catalog parse_or_stop(std::string_view registry, std::span<const ProductText> products) {
  auto catalog = Catalog::parse(registry, products);
  if (!catalog) {
    base::fatal(
        fmt::format("embedded product catalog is valid: {}", catalog.error().debug_form()));
  }
  return std::move(*catalog);
}

const Catalog& Catalog::embedded() {
  // Function-local statics are initialised once, and concurrent first callers
  // wait for that; afterwards the catalog is only read.
  static const Catalog CATALOG = parse_or_stop(embedded_registry_text(), embedded_product_texts());
  return CATALOG;
}

}  // namespace catalog
