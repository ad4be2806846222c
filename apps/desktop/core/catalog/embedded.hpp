#pragma once

// The catalog texts compiled into the program: products/registry.toml and one
// products/<id>/product.toml per product folder, in folder-name order.

#include <span>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"

namespace catalog {

std::string_view embedded_registry_text();
std::span<const ProductText> embedded_product_texts();

// Parses catalog texts that the program relies on, stopping the program when
// they are invalid: what `Catalog::embedded` runs once.
Catalog parse_or_stop(std::string_view registry, std::span<const ProductText> products);

}  // namespace catalog
