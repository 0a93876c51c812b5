// Layout of the collection's word index file ("recettebase.mots"), written by
// wordindex::Build and read by wordindex::WordIndex. Integers little-endian.
//
//   header      kHeaderSize bytes, below
//   directory   one kEntrySize entry per word, in byte order of the words
//   pool        the words' bytes, one after the other
//   postings    per word, its recipes in record order, each three varints
//               (LEB128): the record number less the previous one's (the
//               first: the record number), the places in the title, the
//               places in the text
//
// The words are those of the folded title (TITREMIN) and text (RECETTE) of
// every record (fulltext::TextWords). A word joined by hyphens also enters
// each of its parts, prefixed by '-' ("chou-fleur" gives "-chou", "-fleur"),
// so that a query word with a hyphen finds the texts where its parts stand
// apart as well. The header names the format and the collection the file was
// made from: its record count and a checksum of its table's main header
// (which holds the count, the date of last update and the record layout).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wordindex::format {

inline constexpr char kMagic[16] = {'M', 'i', 'j', 'o', 't', 'i', 'n', '2',
                                    ' ', 'm', 'o', 't', 's', ' ', '1', '\n'};

// Header fields: offset and size.
inline constexpr size_t kMagicOffset = 0;            // 16: kMagic
inline constexpr size_t kRecordCountOffset = 16;     // 4: records of the collection
inline constexpr size_t kTableHeaderSumOffset = 20;  // 8: Checksum of the table's main header
inline constexpr size_t kWordCountOffset = 28;       // 4: directory entries
inline constexpr size_t kPoolSizeOffset = 32;        // 8: bytes of the pool
inline constexpr size_t kPostingsSizeOffset = 40;    // 8: bytes of the postings
inline constexpr size_t kBodySumOffset = 48;         // 8: Checksum of every byte after the header
inline constexpr size_t kHeaderSize = 64;            // the rest zero

// Directory entry fields: offset and size.
inline constexpr size_t kWordOffset = 0;       // 8: the word's first byte in the pool
inline constexpr size_t kWordLength = 8;       // 4: its length
inline constexpr size_t kPostingCount = 12;    // 4: its recipes
inline constexpr size_t kPostingsOffset = 16;  // 8: its first posting byte in the postings
inline constexpr size_t kPostingsLength = 24;  // 8: its posting bytes
inline constexpr size_t kEntrySize = 32;

// A 64-bit checksum of `size` bytes: FNV-1a over eight-byte words (the last
// one padded with zeros), mixed at the end.
uint64_t Checksum(const void* data, size_t size);

}  // namespace wordindex::format
