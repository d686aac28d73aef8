#pragma once
// What fieldsim's byte readers share under the fuzzer: a check that stops the
// run like a crash, and the input cut into frames the way a socket may hand
// a stream over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framing.h"

inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The first byte chooses the piece size (1..256 bytes), the rest is the
// stream, fed to the frame reassembler piece by piece; every whole body goes
// to onBody.
template <class OnBody>
void forEachFrame(const uint8_t* data, size_t size, OnBody onBody) {
    if (size == 0) return;
    const size_t piece = 1 + data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    fieldsim::FrameReader reader;
    std::string body;
    while (left > 0 && !reader.broken()) {
        const size_t n = left < piece ? left : piece;
        reader.feed(bytes, n);
        bytes += n;
        left -= n;
        while (reader.next(body)) {
            check(body.size() <= fieldsim::kMaxFrameBody);
            onBody(body);
        }
    }
}
