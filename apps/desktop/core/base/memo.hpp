#pragma once

// A record built from a key and kept while the key stays the same, for records
// that are asked for often and change seldom.
//
// The function that builds the record is part of the type and is handed the
// key and nothing else, so the record cannot go stale behind a field the key
// leaves out: anything the builder reads has to be in the key, and a change
// to any field of the key builds the record again. A key that refers to data
// instead of holding it (a pointer, a shared handle) must refer to data that
// never changes while the key lives.
//
//   ControlLabels labels_of(const Shown& shown);
//   base::Memo<Shown, ControlLabels, &labels_of> labels;
//   const ControlLabels& now = labels(context.shown());

#include <optional>
#include <utility>

namespace base {

template <class Key, class Record, Record (*Build)(const Key&)>
class Memo {
 public:
  // Builds the record again when `key` differs from the last one (or there
  // was none); true when it did.
  bool update(Key key) {
    if (built_ && built_->first == key) return false;
    Record record = Build(key);
    built_.emplace(std::move(key), std::move(record));
    return true;
  }

  // The record of the last key; update has run at least once.
  const Record& record() const { return built_->second; }

  // update, then the record.
  const Record& operator()(Key key) {
    (void)update(std::move(key));
    return record();
  }

 private:
  std::optional<std::pair<Key, Record>> built_;
};

}  // namespace base
