#pragma once
// The dictionary order shared by the value tree and the readers.
#include <kav/kavParserVal.h>

// Position of the first entry whose key is not below `key` (std::string_view
// compares bytes as unsigned char, a prefix first).
KavParserVal::DictEntries::iterator kav_dict_lower_bound(KavParserVal::DictEntries &entries, std::string_view key);
KavParserVal::DictEntries::const_iterator kav_dict_lower_bound(const KavParserVal::DictEntries &entries,
                                                               std::string_view key);

// Members collected in input order become sorted and unique, the last
// occurrence of a key winning: one sort instead of an insertion per member.
void kav_dict_sort_members(KavParserVal::DictEntries &entries);
// The same over `count` members at `first`: the sorted, unique ones are the
// first of them, how many is answered.
size_t kav_dict_sort_members(KavParserVal::DictEntry *first, size_t count);
