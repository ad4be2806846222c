#pragma once

// A record's copies with one field changed each: every field in turn and,
// inside a field that is a record itself (or an optional or a list holding
// one), each of its fields. For tests that a record's equality leaves no
// field out, where a hand-written `==` that skips one would let a cached
// value outlive a change.
//
// Records are aggregates, whose fields are found by how many initializers
// they take: a field added later is changed as well, with nothing to add to
// the test. What it changes directly: numbers, bools, enums, strings,
// pointers, shared pointers and time points. An optional or a list is
// changed inside its first value and then emptied (an empty one gets a
// value). A field of any other kind stops the build, so nothing is skipped
// silently.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace test_support::every_field {

namespace detail {

// Converts to any field; only ever named in unevaluated code.
struct AnyField {
  template <class T>
  operator T&() const noexcept;
};

template <class T, std::size_t... I>
constexpr bool takes(std::index_sequence<I...>) {
  return requires { T{(void(I), AnyField{})...}; };
}

// Whether `T` is `Of<...>`.
template <class T, template <class...> class Of>
inline constexpr bool IS = false;
template <template <class...> class Of, class... A>
inline constexpr bool IS<Of<A...>, Of> = true;

template <class>
inline constexpr bool UNKNOWN_KIND = false;

}  // namespace detail

// How many fields the aggregate `T` has.
template <class T, std::size_t N = 0>
constexpr std::size_t count() {
  static_assert(std::is_aggregate_v<T>, "only an aggregate's fields can be counted");
  if constexpr (detail::takes<T>(std::make_index_sequence<N + 1>{})) {
    return count<T, N + 1>();
  } else {
    return N;
  }
}

// The type's name as the compiler spells it, for failure messages.
template <class T>
std::string_view type_name() {
  const std::string_view signature = __PRETTY_FUNCTION__;
  const auto from = signature.find("T = ") + 4;
  return signature.substr(from, signature.find_first_of(";]", from) - from);
}

namespace detail {

// Calls `each` with every field of the aggregate, in order.
template <class T, class Each>
void for_each_field(T& record, Each&& each) {
  constexpr std::size_t n = count<T>();
  static_assert(n <= 16, "a record of more than 16 fields: add its line below");
  if constexpr (n == 1) {
    auto& [a] = record;
    each(a);
  } else if constexpr (n == 2) {
    auto& [a, b] = record;
    each(a), each(b);
  } else if constexpr (n == 3) {
    auto& [a, b, c] = record;
    each(a), each(b), each(c);
  } else if constexpr (n == 4) {
    auto& [a, b, c, d] = record;
    each(a), each(b), each(c), each(d);
  } else if constexpr (n == 5) {
    auto& [a, b, c, d, e] = record;
    each(a), each(b), each(c), each(d), each(e);
  } else if constexpr (n == 6) {
    auto& [a, b, c, d, e, f] = record;
    each(a), each(b), each(c), each(d), each(e), each(f);
  } else if constexpr (n == 7) {
    auto& [a, b, c, d, e, f, g] = record;
    each(a), each(b), each(c), each(d), each(e), each(f), each(g);
  } else if constexpr (n == 8) {
    auto& [a, b, c, d, e, f, g, h] = record;
    each(a), each(b), each(c), each(d), each(e), each(f), each(g), each(h);
  } else if constexpr (n == 9) {
    auto& [a, b, c, d, e, f, g, h, i] = record;
    each(a), each(b), each(c), each(d), each(e), each(f), each(g), each(h), each(i);
  } else if constexpr (n == 10) {
    auto& [a, b, c, d, e, f, g, h, i, j] = record;
    each(a), each(b), each(c), each(d), each(e), each(f), each(g), each(h), each(i), each(j);
  } else if constexpr (n == 11) {
    auto& [a, b, c, d, e, f, g, h, i, j, k] = record;
    each(a), each(b), each(c), each(d), each(e), each(f), each(g), each(h), each(i), each(j), each(k);
  } else if constexpr (n == 12) {
    auto& [a, b, c, d, e, f, g, h, i, j, k, l] = record;
    each(a), each(b), each(c), each(d), each(e), each(f), each(g), each(h), each(i), each(j), each(k), each(l);
  } else if constexpr (n == 13) {
    auto& [a, b, c, d, e, f, g, h, i, j, k, l, m] = record;
    each(a), each(b), each(c), each(d), each(e), each(f), each(g), each(h), each(i), each(j), each(k), each(l),
        each(m);
  } else if constexpr (n == 14) {
    auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o] = record;
    each(a), each(b), each(c), each(d), each(e), each(f), each(g), each(h), each(i), each(j), each(k), each(l),
        each(m), each(o);
  } else if constexpr (n == 15) {
    auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p] = record;
    each(a), each(b), each(c), each(d), each(e), each(f), each(g), each(h), each(i), each(j), each(k), each(l),
        each(m), each(o), each(p);
  } else if constexpr (n == 16) {
    auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q] = record;
    each(a), each(b), each(c), each(d), each(e), each(f), each(g), each(h), each(i), each(j), each(k), each(l),
        each(m), each(o), each(p), each(q);
  }
}

// Counts down the changes `value` offers; the one that `left` reaches zero
// at is made, and its place and kind written to `path`. True once made.
template <class T>
bool change_nth(T& value, std::size_t& left, std::string& path) {
  const auto here = [&](auto&& change) {
    if (left-- != 0) return false;
    change();
    path += std::string(" (") + std::string(type_name<T>()) + ")";
    return true;
  };
  if constexpr (std::is_same_v<T, bool>) {
    return here([&] { value = !value; });
  } else if constexpr (std::is_arithmetic_v<T>) {
    return here([&] { value = static_cast<T>(value + 1); });
  } else if constexpr (std::is_enum_v<T>) {
    return here([&] { value = static_cast<T>(static_cast<std::underlying_type_t<T>>(value) + 1); });
  } else if constexpr (std::is_pointer_v<T>) {
    // Compared, never followed.
    alignas(std::max_align_t) static const unsigned char elsewhere[64] = {};
    return here([&] { value = value ? nullptr : reinterpret_cast<T>(const_cast<unsigned char*>(elsewhere)); });
  } else if constexpr (std::is_same_v<T, std::string>) {
    return here([&] { value += '+'; });
  } else if constexpr (IS<T, std::shared_ptr>) {
    return here([&] { value = value ? nullptr : std::make_shared<typename T::element_type>(); });
  } else if constexpr (IS<T, std::chrono::time_point> || IS<T, std::chrono::duration>) {
    return here([&] { value += typename T::duration(1); });
  } else if constexpr (IS<T, std::optional>) {
    if (value) {
      const auto at = path.size();
      path += "*";
      if (change_nth(*value, left, path)) return true;
      path.resize(at);
    }
    return here([&] { value = value ? std::nullopt : std::optional(typename T::value_type{}); });
  } else if constexpr (IS<T, std::vector>) {
    if (!value.empty()) {
      const auto at = path.size();
      path += "[0]";
      if (change_nth(value.front(), left, path)) return true;
      path.resize(at);
    }
    return here([&] {
      if (value.empty()) {
        value.emplace_back();
      } else {
        value.clear();
      }
    });
  } else if constexpr (std::is_aggregate_v<T>) {
    bool made = false;
    std::size_t index = 0;
    for_each_field(value, [&](auto& field) {
      if (made) return;
      const auto at = path.size();
      path += "." + std::to_string(index++);
      made = change_nth(field, left, path);
      if (!made) path.resize(at);
    });
    return made;
  } else {
    static_assert(UNKNOWN_KIND<T>, "a field this walker cannot change: teach change_nth its kind");
    return false;
  }
}

}  // namespace detail

// Calls `visit(path, changed)` for every change one field at a time:
// `changed` is `base` with one field changed, `path` says which by place
// (".2.0": the first field of the third field; "*" the optional's value,
// "[0]" a list's first) and the changed field's type.
template <class T, class Visit>
void each_changed(const T& base, Visit&& visit) {
  for (std::size_t nth = 0;; ++nth) {
    T changed = base;
    std::size_t left = nth;
    std::string path;
    if (!detail::change_nth(changed, left, path)) return;
    visit(path, changed);
  }
}

// The same, with the record's own fields named, one name each in order, in
// place of their numbers: a field added to the record without a name here
// stops the build.
template <class T, std::size_t N, class Visit>
void each_changed(const T& base, const std::string_view (&names)[N], Visit&& visit) {
  static_assert(N == count<T>(), "one name for each of the record's fields");
  each_changed(base, [&](const std::string& path, const T& changed) {
    const auto end = path.find_first_not_of("0123456789", 1);
    visit(std::string(names[std::stoul(path.substr(1, end - 1))]) + path.substr(end), changed);
  });
}

}  // namespace test_support::every_field
