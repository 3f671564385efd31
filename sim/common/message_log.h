#pragma once
// What a simulated register keeps of the messages it saw, for tests: the
// last `capacity` of them, so that a load of any length takes bounded
// memory. Not thread-safe on its own: the register guards it with its lock.
#include <cstddef>
#include <deque>
#include <vector>

namespace sim {

template <class T>
class MessageLog {
public:
    static constexpr std::size_t kDefaultCapacity = 1024;

    explicit MessageLog(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // 0 keeps nothing.
    void set_capacity(std::size_t capacity) {
        capacity_ = capacity;
        trim();
    }
    std::size_t capacity() const { return capacity_; }

    void push(T item) {
        if (capacity_ == 0) return;
        items_.push_back(std::move(item));
        trim();
    }
    // The kept messages, oldest first.
    std::vector<T> items() const { return {items_.begin(), items_.end()}; }
    std::size_t size() const { return items_.size(); }
    void clear() { items_.clear(); }

private:
    void trim() {
        while (items_.size() > capacity_) items_.pop_front();
    }

    std::size_t capacity_;
    std::deque<T> items_;
};

}  // namespace sim
