#pragma once
// How the C heap of a long-running process hands memory back to the system.
//
// glibc by default gives freed memory at the top of its heap back as soon
// as more than 128 KB of it is free, and maps every block from 128 KB up on
// its own; it raises both limits on the fly only after the first large
// block is freed. A process that builds and drops big trees again and again
// (manifests, configuration dumps, web-API answers) then faults in fresh
// zeroed pages on every round. configure_process_heap fixes the two limits
// at the ceiling glibc itself would reach.
//
// It also asks for huge pages in the heap as it grows past
// `heap_huge_pages_from` more than it held then: glibc extends the heap
// `heap_top_pad` beyond each request, and the counted allocator advises
// every new stretch for transparent huge pages before the blocks in it are
// used. Each 2 MB of a big script heap (strings, tables, a compile's tree)
// then costs one fault instead of 512, and far fewer TLB misses; where the
// system takes no advice, small pages serve as before.
//
// Call it once, first thing in main(), before any thread starts (the
// launcher's and the benchmarks' start; every program of the product).
//
// Resident cost: up to `heap_trim_threshold` of freed memory at the top of
// each heap arena stays mapped until the heap reuses it, and blocks below
// `heap_mmap_threshold` live in the heap, so their pages are kept for reuse
// after they are freed instead of being unmapped at once. The top pad is
// address space only until touched; a touched stretch past the first
// `heap_huge_pages_from` is resident in 2 MB pages (a heap that size or
// smaller keeps its small pages, and its resident size).
#include <cstddef>

inline constexpr size_t heap_mmap_threshold = size_t(32) << 20;
inline constexpr size_t heap_trim_threshold = size_t(64) << 20;
inline constexpr size_t heap_top_pad = size_t(32) << 20;
inline constexpr size_t heap_huge_pages_from = size_t(32) << 20;

// True when the C library took the settings (glibc); false elsewhere and in
// sanitizer builds, whose allocator has its own policy.
bool configure_process_heap();
