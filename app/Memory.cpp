// The program's global allocation functions: one process-wide heap, and a request that cannot be met
// ends in the fatal error box with its size instead of an exception nobody catches.
#include <cstdlib>
#include <new>

#include <malloc.h>

#include "FatalError.h"

namespace {

void* AllocateOrDie(std::size_t size) noexcept {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        lumo::AllocationFailed(size);
    }
    return block;
}

void* AllocateAlignedOrDie(std::size_t size, std::align_val_t alignment) noexcept {
    void* block = _aligned_malloc(size == 0 ? 1 : size, static_cast<std::size_t>(alignment));
    if (block == nullptr) {
        lumo::AllocationFailed(size);
    }
    return block;
}

}  // namespace

void* operator new(std::size_t size) {
    return AllocateOrDie(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrDie(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAlignedOrDie(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAlignedOrDie(size, alignment);
}

// The non-throwing forms are asked for by code that copes with a refusal itself.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return _aligned_malloc(size == 0 ? 1 : size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return _aligned_malloc(size == 0 ? 1 : size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    _aligned_free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    _aligned_free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    _aligned_free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    _aligned_free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    _aligned_free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    _aligned_free(block);
}
