#include "reader/deflate_fast.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace reader {

namespace {

constexpr uint32_t WSIZE = 32768;  // how far back DEFLATE may refer
constexpr uint32_t MIN_MATCH = 4;  // what one hash covers (DEFLATE's own minimum is 3)
constexpr uint32_t MAX_MATCH = 258;
// Input compressed per round, and so at most per block; the last bytes of
// the input wait for more, so that a match may run on into them.
constexpr uint32_t ROUND = 256 * 1024;
constexpr uint32_t LOOKAHEAD = MAX_MATCH + 8;
constexpr uint32_t BUFFER = WSIZE + ROUND + LOOKAHEAD;

constexpr uint32_t HASH_BITS = 15;
// Global positions start above the window, so an empty table entry (0) is
// always too far back; they are brought down before they could overflow.
constexpr uint32_t FIRST_POSITION = WSIZE + 1;
constexpr uint32_t REBASE_ABOVE = 1u << 31;

// An item is a literal byte, or a match: the flag, its distance symbol (bits
// 26-30), its length (16-24) and its distance less one (0-14).
constexpr uint32_t MATCH_FLAG = 1u << 31;
constexpr int LITLEN_CODES = 286;
// The fixed code has two more literal/length symbols, never used, that still
// take their places in its canonical order.
constexpr int FIXED_LITLEN_CODES = 288;
constexpr int DIST_CODES = 30;
constexpr int CODELEN_CODES = 19;
constexpr int END_OF_BLOCK = 256;

constexpr uint16_t LEN_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LEN_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DIST_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t CODELEN_ORDER[CODELEN_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The length and distance symbols of every length and distance, computed once.
struct Tables {
    uint8_t len_code[MAX_MATCH + 1];  // length -> index into LEN_BASE
    uint8_t dist_code[512];           // (distance - 1) < 256 directly, else 256 + ((distance - 1) >> 7)
    Tables() {
        for (int c = 0; c < 29; ++c) {
            const int last = c + 1 < 29 ? LEN_BASE[c + 1] - 1 : MAX_MATCH;
            for (int len = LEN_BASE[c]; len <= last && len <= int(MAX_MATCH); ++len) len_code[len] = uint8_t(c);
        }
        len_code[MAX_MATCH] = 28;
        for (int c = 0; c < 30; ++c) {
            const int first = DIST_BASE[c] - 1;
            const int last = c + 1 < 30 ? DIST_BASE[c + 1] - 2 : 32767;
            for (int d = first; d <= last; ++d) {
                if (d < 256) dist_code[d] = uint8_t(c);
                else dist_code[256 + (d >> 7)] = uint8_t(c);
            }
        }
    }
    uint8_t dist(uint32_t distance) const {
        const uint32_t d = distance - 1;
        return d < 256 ? dist_code[d] : dist_code[256 + (d >> 7)];
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Bytes equal at a and b, up to `max`.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t max) {
    uint32_t n = 0;
    while (n + 8 <= max) {
        const uint64_t x = load64(a + n) ^ load64(b + n);
        if (x) return n + uint32_t(__builtin_ctzll(x) >> 3);
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    return n;
}

// Code lengths of at most `limit` bits for the symbol frequencies: the
// minimum-redundancy lengths (Moffat and Katajainen's in-place method), then
// the longest codes shortened until the lengths fit. Symbols that do not
// occur get length 0.
void build_lengths(const uint32_t* freq, int n, int limit, uint8_t* lens) {
    struct Sym {
        uint32_t key;
        uint16_t sym;
    };
    std::array<Sym, LITLEN_CODES> a{};
    int m = 0;
    for (int i = 0; i < n; ++i) {
        lens[i] = 0;
        if (freq[i]) a[m++] = {freq[i], uint16_t(i)};
    }
    if (m == 0) return;
    if (m == 1) {
        lens[a[0].sym] = 1;
        return;
    }
    std::sort(a.begin(), a.begin() + m,
              [](const Sym& x, const Sym& y) { return x.key != y.key ? x.key < y.key : x.sym < y.sym; });
    std::array<uint16_t, LITLEN_CODES> order{};
    for (int i = 0; i < m; ++i) order[i] = a[i].sym;
    // In place: the keys become the code lengths, longest first.
    a[0].key += a[1].key;
    int root = 0, leaf = 2;
    for (int next = 1; next < m - 1; ++next) {
        if (leaf >= m || a[root].key < a[leaf].key) {
            a[next].key = a[root].key;
            a[root++].key = uint32_t(next);
        } else {
            a[next].key = a[leaf++].key;
        }
        if (leaf >= m || (root < next && a[root].key < a[leaf].key)) {
            a[next].key += a[root].key;
            a[root++].key = uint32_t(next);
        } else {
            a[next].key += a[leaf++].key;
        }
    }
    a[m - 2].key = 0;
    for (int next = m - 3; next >= 0; --next) a[next].key = a[a[next].key].key + 1;
    int avail = 1, used = 0, depth = 0;
    root = m - 2;
    int next = m - 1;
    while (avail > 0) {
        while (root >= 0 && int(a[root].key) == depth) {
            ++used;
            --root;
        }
        while (avail > used) {
            a[next--].key = uint32_t(depth);
            --avail;
        }
        avail = 2 * used;
        ++depth;
        used = 0;
    }
    // How many codes of each length, the too long ones folded into the limit
    // and the tree then made complete again.
    std::array<uint32_t, 64> count{};
    for (int i = 0; i < m; ++i) ++count[std::min<uint32_t>(a[i].key, 63)];
    for (int i = limit + 1; i < 64; ++i) count[limit] += count[i];
    uint32_t total = 0;
    for (int i = limit; i > 0; --i) total += count[i] << (limit - i);
    while (total != (1u << limit)) {
        --count[limit];
        for (int i = limit - 1; i > 0; --i) {
            if (count[i]) {
                --count[i];
                count[i + 1] += 2;
                break;
            }
        }
        --total;
    }
    // The most frequent symbols take the shortest codes.
    int j = m;
    for (int len = 1; len <= limit; ++len)
        for (uint32_t k = count[len]; k > 0; --k) lens[order[--j]] = uint8_t(len);
}

uint32_t reverse_bits(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// Canonical codes of the lengths (RFC 1951 3.2.2), bit-reversed for the
// least-significant-bit-first output.
void build_codes(const uint8_t* lens, int n, uint16_t* codes) {
    uint32_t count[16] = {0}, next[16] = {0};
    for (int i = 0; i < n; ++i) ++count[lens[i]];
    count[0] = 0;
    uint32_t code = 0;
    for (int len = 1; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (int i = 0; i < n; ++i) codes[i] = lens[i] ? uint16_t(reverse_bits(next[lens[i]]++, lens[i])) : 0;
}

struct Huffman {
    uint8_t lens[FIXED_LITLEN_CODES] = {0};
    uint16_t codes[FIXED_LITLEN_CODES] = {0};
};

class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    // At most 32 bits at a time. Every whole byte goes out at once: eight
    // bytes are stored and the pointer moves past the whole ones, so the
    // output needs eight bytes of room beyond its end (the block buffer has
    // them: a coded block is never longer than the block stored).
    void put(uint64_t bits, int n) {
        buf_ |= bits << count_;
        count_ += n;
        std::memcpy(out_, &buf_, 8);
        const int whole = count_ >> 3;
        out_ += whole;
        buf_ >>= whole * 8;
        count_ &= 7;
    }
    // Pads to a byte boundary with zero bits and writes every whole byte.
    void align() {
        while (count_ > 0) {
            *out_++ = uint8_t(buf_);
            buf_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        buf_ = 0;
    }
    void bytes(const uint8_t* p, size_t n) {
        std::memcpy(out_, p, n);
        out_ += n;
    }
    uint8_t* end() const { return out_; }
    // The bits not yet written (fewer than 8 after flush_bytes).
    void flush_bytes() {
        while (count_ >= 8) {
            *out_++ = uint8_t(buf_);
            buf_ >>= 8;
            count_ -= 8;
        }
    }
    uint64_t pending() const { return buf_; }
    int pending_count() const { return count_; }
    void restore(uint64_t buf, int count) {
        buf_ = buf;
        count_ = count;
    }

private:
    uint8_t* out_;
    uint64_t buf_ = 0;
    int count_ = 0;
};

}  // namespace

struct DeflateEncoder::State {
    // Input and items are left uninitialised: nothing past `end` is read, and
    // a small part touches only the pages it uses.
    std::unique_ptr<uint8_t[]> buf{new uint8_t[BUFFER]};
    std::vector<uint32_t> table = std::vector<uint32_t>(size_t(2) << HASH_BITS);
    std::unique_ptr<uint32_t[]> items{new uint32_t[BUFFER]};  // one per input byte at most
    // One block's output: never more than the block stored, which is what a
    // block falls back to.
    std::unique_ptr<uint8_t[]> block{new uint8_t[BUFFER + (BUFFER / 65535 + 2) * 6 + 16]};
    uint32_t base = FIRST_POSITION;  // global position of buf[0]
    uint32_t start = 0;              // next byte to compress
    uint32_t end = 0;                // end of the buffered input
    uint32_t lit_freq[LITLEN_CODES] = {0};
    uint32_t dist_freq[DIST_CODES] = {0};
    // Bits of the last output byte not yet complete.
    uint64_t bit_buf = 0;
    int bit_count = 0;
    bool finished = false;

    void compress(uint32_t limit, bool final, std::string& out);
    void emit_block(const uint8_t* raw, uint32_t raw_len, uint32_t n_items, bool final, std::string& out);
    void slide();
};

void DeflateEncoder::State::slide() {
    if (start <= WSIZE) return;
    const uint32_t drop = start - WSIZE;
    std::memmove(buf.get(), buf.get() + drop, end - drop);
    base += drop;
    start -= drop;
    end -= drop;
    if (base > REBASE_ABOVE) {
        const uint32_t delta = base - FIRST_POSITION;
        for (uint32_t& e : table) e = e > delta ? e - delta : 0;
        base -= delta;
    }
}

void DeflateEncoder::State::compress(uint32_t limit, bool final, std::string& out) {
    const Tables& t = tables();
    const uint8_t* b = buf.get();
    const uint32_t block_start = start;
    uint32_t i = start;
    uint32_t n = 0;
    while (i < limit) {
        if (i + MIN_MATCH > end) {
            items[n++] = b[i];
            ++lit_freq[b[i]];
            ++i;
            continue;
        }
        const uint32_t x = load32(b + i);
        uint32_t* bucket = &table[size_t(2) * ((x * 0x9E3779B1u) >> (32 - HASH_BITS))];
        const uint32_t cur = base + i;
        const uint32_t c0 = bucket[0], c1 = bucket[1];
        bucket[1] = c0;
        bucket[0] = cur;
        const uint32_t max = std::min(MAX_MATCH, end - i);
        uint32_t best = 0, best_dist = 0;
        if (cur - c0 <= WSIZE && load32(b + (c0 - base)) == x) {
            best = match_length(b + i, b + (c0 - base), max);
            best_dist = cur - c0;
        }
        // The second candidate only when it can be longer: it must agree
        // where the first one stopped.
        if (best < max && cur - c1 <= WSIZE && load32(b + (c1 - base)) == x && b[c1 - base + best] == b[i + best]) {
            const uint32_t len = match_length(b + i, b + (c1 - base), max);
            if (len > best) {
                best = len;
                best_dist = cur - c1;
            }
        }
        if (best >= MIN_MATCH) {
            const uint32_t dc = t.dist(best_dist);
            items[n++] = MATCH_FLAG | (dc << 26) | (best << 16) | (best_dist - 1);
            ++lit_freq[257 + t.len_code[best]];
            ++dist_freq[dc];
            // The position just after the start also goes into the table,
            // which finds most of the matches a full insertion would.
            if (i + 1 + MIN_MATCH <= end) {
                const uint32_t y = load32(b + i + 1);
                uint32_t* bk = &table[size_t(2) * ((y * 0x9E3779B1u) >> (32 - HASH_BITS))];
                bk[1] = bk[0];
                bk[0] = cur + 1;
            }
            i += best;
        } else {
            items[n++] = b[i];
            ++lit_freq[b[i]];
            ++i;
        }
    }
    start = i;
    emit_block(b + block_start, i - block_start, n, final, out);
}

void DeflateEncoder::State::emit_block(const uint8_t* raw, uint32_t raw_len, uint32_t n_items, bool final,
                                       std::string& out) {
    const Tables& t = tables();
    lit_freq[END_OF_BLOCK] = 1;
    // Every tree gets at least two codes, so each is complete.
    uint32_t lf[LITLEN_CODES], df[DIST_CODES];
    std::memcpy(lf, lit_freq, sizeof lf);
    std::memcpy(df, dist_freq, sizeof df);
    if (std::count_if(lf, lf + LITLEN_CODES, [](uint32_t f) { return f != 0; }) < 2) lf[lf[0] ? 1 : 0] = 1;
    for (int k = std::count_if(df, df + DIST_CODES, [](uint32_t f) { return f != 0; }); k < 2; ++k)
        df[df[0] ? 1 : 0] = 1;

    Huffman lit, dist;
    build_lengths(lf, LITLEN_CODES, 15, lit.lens);
    build_lengths(df, DIST_CODES, 15, dist.lens);
    int hlit = LITLEN_CODES;
    while (hlit > 257 && lit.lens[hlit - 1] == 0) --hlit;
    int hdist = DIST_CODES;
    while (hdist > 1 && dist.lens[hdist - 1] == 0) --hdist;

    // The code lengths, run-length coded: (symbol, extra bits value).
    uint8_t all[LITLEN_CODES + DIST_CODES];
    std::memcpy(all, lit.lens, size_t(hlit));
    std::memcpy(all + hlit, dist.lens, size_t(hdist));
    const int total = hlit + hdist;
    std::array<std::pair<uint8_t, uint8_t>, LITLEN_CODES + DIST_CODES> rle{};
    int nr = 0;
    uint32_t cl_freq[CODELEN_CODES] = {0};
    for (int i = 0; i < total;) {
        const uint8_t v = all[i];
        int run = 1;
        while (i + run < total && all[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            while (run >= 11) {
                const int r = std::min(run, 138);
                rle[nr++] = {18, uint8_t(r - 11)};
                run -= r;
            }
            if (run >= 3) {
                rle[nr++] = {17, uint8_t(run - 3)};
                run = 0;
            }
        } else {
            rle[nr++] = {v, 0};
            --run;
            while (run >= 3) {
                const int r = std::min(run, 6);
                rle[nr++] = {16, uint8_t(r - 3)};
                run -= r;
            }
        }
        for (; run > 0; --run) rle[nr++] = {v, 0};
    }
    for (int k = 0; k < nr; ++k) ++cl_freq[rle[k].first];
    uint8_t cl_lens[CODELEN_CODES];
    uint16_t cl_codes[CODELEN_CODES];
    {
        uint32_t cf[CODELEN_CODES];
        std::memcpy(cf, cl_freq, sizeof cf);
        if (std::count_if(cf, cf + CODELEN_CODES, [](uint32_t f) { return f != 0; }) < 2) cf[cf[0] ? 1 : 0] = 1;
        build_lengths(cf, CODELEN_CODES, 7, cl_lens);
    }
    build_codes(cl_lens, CODELEN_CODES, cl_codes);
    int hclen = CODELEN_CODES;
    while (hclen > 4 && cl_lens[CODELEN_ORDER[hclen - 1]] == 0) --hclen;

    // The size of each kind of block, in bits.
    uint64_t extra_bits = 0;
    for (int c = 0; c < 29; ++c) extra_bits += uint64_t(lit_freq[257 + c]) * LEN_EXTRA[c];
    for (int c = 0; c < DIST_CODES; ++c) extra_bits += uint64_t(dist_freq[c]) * DIST_EXTRA[c];
    uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * uint64_t(hclen) + extra_bits;
    for (int k = 0; k < nr; ++k) {
        const uint8_t s = rle[k].first;
        dynamic_bits += cl_lens[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
    }
    uint64_t fixed_bits = 3 + extra_bits;
    for (int s = 0; s < LITLEN_CODES; ++s) {
        dynamic_bits += uint64_t(lit_freq[s]) * lit.lens[s];
        fixed_bits += uint64_t(lit_freq[s]) * (s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
    }
    for (int s = 0; s < DIST_CODES; ++s) {
        dynamic_bits += uint64_t(dist_freq[s]) * dist.lens[s];
        fixed_bits += uint64_t(dist_freq[s]) * 5;
    }
    const uint64_t pieces = raw_len ? (raw_len + 65534) / 65535 : 1;
    const uint64_t stored_bits = pieces * (3 + 7 + 32) + uint64_t(raw_len) * 8;

    BitWriter w(block.get());
    w.restore(bit_buf, bit_count);
    const uint32_t fin = final ? 1 : 0;
    if (stored_bits < dynamic_bits && stored_bits < fixed_bits) {
        uint32_t left = raw_len;
        do {
            const uint32_t len = std::min<uint32_t>(left, 65535);
            left -= len;
            w.put(left == 0 ? fin : 0, 1);
            w.put(0, 2);
            w.align();
            const uint8_t hdr[4] = {uint8_t(len), uint8_t(len >> 8), uint8_t(~len), uint8_t(~len >> 8)};
            w.bytes(hdr, 4);
            w.bytes(raw, len);
            raw += len;
        } while (left > 0);
    } else {
        Huffman fixed_lit, fixed_dist;
        const Huffman* L = &lit;
        const Huffman* D = &dist;
        if (fixed_bits <= dynamic_bits) {
            for (int s = 0; s < FIXED_LITLEN_CODES; ++s)
                fixed_lit.lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
            for (int s = 0; s < DIST_CODES; ++s) fixed_dist.lens[s] = 5;
            build_codes(fixed_lit.lens, FIXED_LITLEN_CODES, fixed_lit.codes);
            build_codes(fixed_dist.lens, DIST_CODES, fixed_dist.codes);
            L = &fixed_lit;
            D = &fixed_dist;
            w.put(fin | (1u << 1), 3);
        } else {
            build_codes(lit.lens, LITLEN_CODES, lit.codes);
            build_codes(dist.lens, DIST_CODES, dist.codes);
            w.put(fin | (2u << 1), 3);
            w.put(uint32_t(hlit - 257), 5);
            w.put(uint32_t(hdist - 1), 5);
            w.put(uint32_t(hclen - 4), 4);
            for (int k = 0; k < hclen; ++k) w.put(cl_lens[CODELEN_ORDER[k]], 3);
            for (int k = 0; k < nr; ++k) {
                const uint8_t s = rle[k].first;
                w.put(cl_codes[s], cl_lens[s]);
                if (s == 16) w.put(rle[k].second, 2);
                else if (s == 17) w.put(rle[k].second, 3);
                else if (s == 18) w.put(rle[k].second, 7);
            }
        }
        for (uint32_t k = 0; k < n_items; ++k) {
            const uint32_t it = items[k];
            if (!(it & MATCH_FLAG)) {
                w.put(L->codes[it], L->lens[it]);
                continue;
            }
            const uint32_t len = (it >> 16) & 0x1FF, d = (it & 0x7FFF) + 1, dc = (it >> 26) & 0x1F;
            const uint8_t lc = t.len_code[len];
            w.put(L->codes[257 + lc] | (uint64_t(len - LEN_BASE[lc]) << L->lens[257 + lc]),
                  L->lens[257 + lc] + LEN_EXTRA[lc]);
            w.put(D->codes[dc] | (uint64_t(d - DIST_BASE[dc]) << D->lens[dc]), D->lens[dc] + DIST_EXTRA[dc]);
        }
        w.put(L->codes[END_OF_BLOCK], L->lens[END_OF_BLOCK]);
    }
    if (final) {
        w.align();
    } else {
        w.flush_bytes();
    }
    bit_buf = w.pending();
    bit_count = w.pending_count();
    out.append(reinterpret_cast<const char*>(block.get()), size_t(w.end() - block.get()));
    std::fill(std::begin(lit_freq), std::end(lit_freq), 0u);
    std::fill(std::begin(dist_freq), std::end(dist_freq), 0u);
}

DeflateEncoder::DeflateEncoder() : s_(std::make_unique<State>()) {}
DeflateEncoder::~DeflateEncoder() = default;

void DeflateEncoder::write(std::string_view in, std::string& out) {
    State& s = *s_;
    while (!in.empty()) {
        const uint32_t n = uint32_t(std::min<size_t>(in.size(), BUFFER - s.end));
        std::memcpy(s.buf.get() + s.end, in.data(), n);
        s.end += n;
        in.remove_prefix(n);
        if (s.end == BUFFER) {
            s.compress(BUFFER - LOOKAHEAD, false, out);
            s.slide();
        }
    }
}

void DeflateEncoder::finish(std::string& out) {
    State& s = *s_;
    if (s.finished) return;
    s.finished = true;
    s.compress(s.end, true, out);
}

}  // namespace reader
