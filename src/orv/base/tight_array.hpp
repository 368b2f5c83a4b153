#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace orv {

// An owned array that keeps its size and room in 16 bytes where std::vector takes 24. A
// dict lives in a heap block of its own: its entries and index pointer then fit the 32-byte
// block, not the 48-byte one, which for a table of a million small records is 16 MB. It does
// what a dict's entries need: append, room ahead, erase, copies, moves.
// T must move without throwing; it may be incomplete where the array is declared.
template <class T>
class TightArray {
public:
    TightArray() = default;
    TightArray(const TightArray& o) { copyFrom(o); }
    TightArray(TightArray&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          room_(std::exchange(o.room_, 0)) {}
    // Onto an array of its size item by item, as std::vector assigns: a tree copied again and
    // again onto one of its shape keeps its storage, and its items their own.
    TightArray& operator=(const TightArray& o) {
        if (this == &o) return *this;
        if (size_ == o.size_) {
            std::copy(o.begin(), o.end(), begin());
            return *this;
        }
        TightArray copy(o);
        swap(copy);
        return *this;
    }
    TightArray& operator=(TightArray&& o) noexcept {
        TightArray taken(std::move(o));
        swap(taken);
        return *this;
    }
    ~TightArray() { release(); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return room_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    void reserve(std::size_t n) {
        if (n > room_) moveTo(n);
    }
    void push_back(T item) {
        if (size_ == room_) moveTo(room_ == 0 ? 1 : 2 * std::size_t{room_});
        new (data_ + size_) T(std::move(item));
        ++size_;
    }
    void erase(std::size_t at) {
        for (std::size_t i = at; i + 1 < size_; ++i) data_[i] = std::move(data_[i + 1]);
        data_[--size_].~T();
    }
    void clear() { release(); }

private:
    static T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("TightArray");
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p) { std::allocator<T>().deallocate(p, room_); }

    void moveTo(std::size_t room) {
        T* moved = allocate(room);
        for (std::size_t i = 0; i < size_; ++i) {
            new (moved + i) T(std::move(data_[i]));
            data_[i].~T();
        }
        if (data_) deallocate(data_);
        data_ = moved;
        room_ = static_cast<std::uint32_t>(room);
    }
    // A copy that throws part way (an item too deep to copy) frees what it made.
    void copyFrom(const TightArray& o) {
        if (o.size_ == 0) return;
        T* made = allocate(o.size_);
        std::size_t done = 0;
        try {
            for (; done < o.size_; ++done) new (made + done) T(o.data_[done]);
        } catch (...) {
            while (done > 0) made[--done].~T();
            std::allocator<T>().deallocate(made, o.size_);
            throw;
        }
        data_ = made;
        size_ = room_ = o.size_;
    }
    void release() noexcept {
        if (!data_) return;
        while (size_ > 0) data_[--size_].~T();
        deallocate(data_);
        data_ = nullptr;
        room_ = 0;
    }
    void swap(TightArray& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(room_, o.room_);
    }

    T* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t room_ = 0;
};

}  // namespace orv
