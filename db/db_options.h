// Option sets of the dataset layer. Each set is a bit set over its enumeration,
// bit i standing for member i, so that a set also travels as a plain number:
// the index options 3, 9 and 8 are {ixPrimary, ixUnique}, {ixPrimary,
// ixCaseInsensitive} and {ixCaseInsensitive}.
#pragma once

#include <initializer_list>

namespace db {

template <typename E>
class OptionSet {
 public:
  constexpr OptionSet() = default;
  constexpr OptionSet(std::initializer_list<E> members) {
    for (E m : members) bits_ |= Bit(m);
  }
  static constexpr OptionSet FromBits(unsigned bits) {
    OptionSet s;
    s.bits_ = bits;
    return s;
  }
  constexpr unsigned Bits() const { return bits_; }
  constexpr bool Has(E m) const { return (bits_ & Bit(m)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr OptionSet& Include(E m) {
    bits_ |= Bit(m);
    return *this;
  }
  constexpr OptionSet& Exclude(E m) {
    bits_ &= ~Bit(m);
    return *this;
  }
  constexpr bool operator==(const OptionSet&) const = default;

 private:
  static constexpr unsigned Bit(E m) { return 1u << static_cast<unsigned>(m); }
  unsigned bits_ = 0;
};

enum IndexOption {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained,
};
using IndexOptions = OptionSet<IndexOption>;

enum LocateOption { loCaseInsensitive, loPartialKey };
using LocateOptions = OptionSet<LocateOption>;

// Which entry a key search looks for: the first equal to the key, not below
// it, or above it.
enum SearchKeyType { stEqual, stGreaterEqual, stGreater };

enum FilterOption { foCaseInsensitive, foNoPartialCompare };
using FilterOptions = OptionSet<FilterOption>;

}  // namespace db
