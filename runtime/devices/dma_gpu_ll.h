// GPU linked-list walker: a small engine that follows a chain of GPU command
// packets in guest memory over guest time. Each node is a header word (high
// 8 bits: payload words, low 24 bits: next node, 0x00FFFFFF ends the list)
// followed by its payload. One guest cycle per header and per payload word,
// none for beginning a node. The walker only calls the callbacks of the table
// it is given; the DMA controller owns the one instance that feeds GP0 and
// drives it from dma_advance. Main thread only.
#pragma once
#include <cstdint>

enum : uint32_t {
  GPU_LL_END = 0x00FFFFFFu,
  GPU_LL_NODE_LIMIT = 0x40000u,  // headers the CPU is held for; a walk past them never ends
};

enum : uint8_t { GPU_LL_FETCH = 1, GPU_LL_BEGIN = 2, GPU_LL_EMIT = 3 };

struct GpuLinkedListState {
  uint8_t active;
  uint8_t phase;     // GPU_LL_FETCH, GPU_LL_BEGIN, GPU_LL_EMIT
  uint8_t emitting;  // the current node's words are read and emitted
  uint8_t error;     // the walk ended abnormally
  uint32_t start_address;
  uint32_t node_address;
  uint32_t next_address;
  uint32_t node_words;
  uint32_t word_index;
  uint32_t delay;  // guest cycles before the next step may run
  uint32_t nodes_visited;
  uint32_t node_limit;
  uint32_t steps;  // headers plus payload words handled
  int32_t rank;    // ordering-table depth reached; -1 before the first header-only node
};

// Callbacks; all but read_word may be null. ctx is passed through.
struct GpuLinkedListOps {
  uint32_t (*resolve_address)(void* ctx, uint32_t address);
  uint32_t (*read_word)(void* ctx, uint32_t address);
  void (*observe_header)(void* ctx, uint32_t address, uint32_t header);
  int (*begin_node)(void* ctx, uint32_t address, uint32_t words);  // 0: skip the words
  void (*emit_word)(void* ctx, uint32_t address, uint32_t word);
  void (*complete)(void* ctx, int error);
  // Optional: n payload words at consecutive addresses from `address`, in
  // place of n emit_word calls, for the words of a node the budget pays at once.
  void (*emit_block)(void* ctx, uint32_t address, const uint32_t* words, uint32_t n);
};

// A walk stops stepping when it is to fetch a header with node_limit
// headers visited (delay 0, still active): the owner goes on from there.
void dma_gpu_ll_start(GpuLinkedListState* s, uint32_t address, uint32_t node_limit);
void dma_gpu_ll_cancel(GpuLinkedListState* s);
uint32_t dma_gpu_ll_cycles_to_event(const GpuLinkedListState* s);
// Cycles until the current node's last payload word has been handed over
// (the next step's distance while a header is due): nothing outside the walk
// can see its words earlier while the CPU is held, so a held walk may be
// advanced a node at a time and the node's words reach GP0 as one block.
uint32_t dma_gpu_ll_cycles_to_node_end(const GpuLinkedListState* s);
void dma_gpu_ll_advance(GpuLinkedListState* s, uint32_t cycles, const GpuLinkedListOps* ops, void* ctx);
