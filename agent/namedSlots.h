#pragma once
// Values kept per joint and per seen object in plain arrays, indexed by the
// joint and object enumerations, and still addressable by the names the code
// and tests use ("rlj3", "B").
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "perceptor.h"

// The velocity to command for each of the 22 joints in this cycle. Iterates as
// (perceptor name, velocity) in the byte order of the names, which is the
// order of the effector message.
class JointVelocities {
public:
    static constexpr size_t kJoints = 22;
    // jointID order of the names in byte order: hj1 hj2 laj1..laj4 llj1..llj6
    // raj1..raj4 rlj1..rlj6.
    static constexpr int kByteOrder[kJoints] = {0,  1,  2,  4,  6,  8,  10, 12, 14, 16, 18,
                                                20, 3,  5,  7,  9,  11, 13, 15, 17, 19, 21};
    static constexpr const char* kNames[kJoints] = {
        "hj1",  "hj2",  "laj1", "raj1", "laj2", "raj2", "laj3", "raj3", "laj4", "raj4", "llj1",
        "rlj1", "llj2", "rlj2", "llj3", "rlj3", "llj4", "rlj4", "llj5", "rlj5", "llj6", "rlj6"};

    double& operator[](int joint) { return v_[joint]; }
    double operator[](int joint) const { return v_[joint]; }
    // By perceptor name; a name that is no joint throws std::out_of_range.
    double& operator[](std::string_view name) { return v_[indexOf(name)]; }
    double at(std::string_view name) const { return v_[indexOf(name)]; }
    size_t size() const { return kJoints; }
    double* data() { return v_; }   // by jointID
    void clear() {
        for (double& v : v_) v = 0;
    }

    class const_iterator {
    public:
        const_iterator(const JointVelocities* owner, size_t k) : owner_(owner), k_(k) {}
        std::pair<std::string_view, double> operator*() const {
            const int j = kByteOrder[k_];
            return {kNames[j], owner_->v_[j]};
        }
        const_iterator& operator++() {
            ++k_;
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return k_ != o.k_; }

    private:
        const JointVelocities* owner_;
        size_t k_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, kJoints}; }

private:
    static int indexOf(std::string_view name) {
        int j = perceptor::jointIndex(name);
        if (j < 0) throw std::out_of_range("no joint named " + std::string(name));
        return j;
    }
    double v_[kJoints] = {};
};

// Whether each seen object was found in the message at its last lookup. Reads
// like the name-keyed map it replaces: find(name)->second, or [name]; a name
// that is no seen object has no entry (find gives end()).
class SeenFlags {
public:
    using Entry = std::pair<int, bool>;   // seenID, found

    SeenFlags() {
        for (int i = 0; i < 9; ++i) entries_[i] = {i, false};
    }
    bool& operator[](int object) { return entries_[object].second; }
    // By name; a name that is no seen object gives a flag of its own that
    // nothing reads, as a look-up of an unknown name reads false.
    bool& operator[](std::string_view name) {
        int i = perceptor::seenIndex(name);
        if (i < 0) {
            unknown_ = false;
            return unknown_;
        }
        return entries_[i].second;
    }
    const Entry* find(std::string_view name) const { return at(perceptor::seenIndex(name)); }
    const Entry* find(const char* name) const { return at(perceptor::seenIndex(name)); }
    const Entry* end() const { return nullptr; }

private:
    const Entry* at(int i) const { return i < 0 ? end() : &entries_[i]; }
    Entry entries_[9];
    bool unknown_ = false;
};
