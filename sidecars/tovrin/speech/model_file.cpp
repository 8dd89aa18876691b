#include "sidecars/tovrin/speech/model_file.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include <cpuid.h>
#include <fcntl.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sidecars/tovrin/speech/quant.h"

namespace tovrin::speech {
namespace {

// Every loader message, in one place. The file is named by its file name
// only: the folder it sits in says nothing about the fault.
struct Messages {
  std::string file;

  std::string invalid(std::string_view fault) const {
    return "Speech model " + file + " is invalid: " + std::string(fault);
  }
  std::string unreadable(std::string_view cause) const {
    return "Speech model " + file + " cannot be read: " + std::string(cause);
  }
  std::string quantised(std::int32_t type) const {
    return "Speech model " + file + " uses quantised tensors (type " + std::to_string(type) +
           "); use an f16 or f32 file";
  }
};

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// A tensor name as a message shows it: the file's bytes are not trusted to
// be text, so anything but printable ASCII is written as \xNN and the
// message stays one line of UTF-8.
std::string shown(std::string_view name) {
  std::string out;
  for (const unsigned char c : name) {
    if (c > 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  return out;
}

std::string hex32(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08x", value);
  return buffer;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

const std::array<float, 65536>& half_table() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<float, 65536>>();
    for (std::uint32_t i = 0; i < 65536; ++i) (*t)[i] = half_to_float(static_cast<std::uint16_t>(i));
    return t;
  }();
  return *table;
}

// f16 to f32 with the processor's own conversion where it has one (exact,
// as the table is): converting the weights is most of a load. `in` may sit
// at any byte of the mapped file.
std::uint16_t half_at(const unsigned char* in, std::uint64_t i) {
  std::uint16_t h;
  std::memcpy(&h, in + i * 2, 2);
  return h;
}

__attribute__((target("avx2,f16c"))) void halves_to_floats_f16c(
    const unsigned char* in, float* out, std::uint64_t count
) {
  std::uint64_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 2))));
  for (; i < count; ++i) out[i] = _cvtsh_ss(half_at(in, i));
}

void halves_to_floats(const unsigned char* in, float* out, std::uint64_t count) {
  // F16C read from CPUID itself: not every compiler's feature list for
  // __builtin_cpu_supports names it. AVX2's check covers the OS saving the
  // wide registers.
  static const bool f16c = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __builtin_cpu_supports("avx2") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
  }();
  if (f16c) return halves_to_floats_f16c(in, out, count);
  const auto& table = half_table();
  for (std::uint64_t i = 0; i < count; ++i) out[i] = table[half_at(in, i)];
}

// The file, mapped read-only for the time of the load.
class Mapping {
 public:
  ~Mapping() {
    if (data_) ::munmap(data_, size_);
  }
  Status open(const std::filesystem::path& path, const Messages& m) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(m.unreadable(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return fail(m.unreadable(std::strerror(error)));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail(m.unreadable("not a regular file"));
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        const int error = errno;
        ::close(fd);
        size_ = 0;
        return fail(m.unreadable(std::strerror(error)));
      }
      data_ = p;
      ::madvise(data_, size_, MADV_WILLNEED);  // read ahead while the headers are checked
    }
    ::close(fd);
    return {};
  }
  const unsigned char* data() const { return static_cast<const unsigned char*>(data_); }
  // Lets go of the whole pages within [from, to): once converted they are
  // not read again, and resident memory then peaks near the weights' own
  // size instead of that plus the file's.
  void release(const unsigned char* from, const unsigned char* to) const {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(to) / page * page;
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }
  std::uint64_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// Reads the mapping front to back and knows how many bytes are left, so
// that every claimed size can be checked before it is trusted.
class Reader {
 public:
  Reader(const unsigned char* data, std::uint64_t size, const Messages& messages)
      : at_(data), left_(size), messages_(messages) {}

  std::uint64_t left() const { return left_; }

  // The next `count` bytes, or the fault when the file ends first.
  Result<const unsigned char*> take(std::uint64_t count, std::string_view what) {
    if (count > left_) return fail(messages_.invalid("file ends inside " + std::string(what)));
    const unsigned char* here = at_;
    at_ += count;
    left_ -= count;
    return here;
  }

  Status bytes(void* out, std::uint64_t count, std::string_view what) {
    const unsigned char* from = TRY(take(count, what));
    if (count) std::memcpy(out, from, count);
    return {};
  }

  Result<std::int32_t> int32(std::string_view what) {
    const unsigned char* raw = TRY(take(4, what));
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
        static_cast<std::uint32_t>(raw[2]) << 16 | static_cast<std::uint32_t>(raw[3]) << 24
    );
  }

 private:
  const unsigned char* at_;
  std::uint64_t left_;
  const Messages& messages_;
};

Status check_hyper(const HyperParameters& h, const Messages& m) {
  const std::pair<const char*, std::int32_t> positive[] = {
      {"n_vocab", h.n_vocab},
      {"n_audio_ctx", h.n_audio_ctx},
      {"n_audio_state", h.n_audio_state},
      {"n_audio_head", h.n_audio_head},
      {"n_audio_layer", h.n_audio_layer},
      {"n_text_ctx", h.n_text_ctx},
      {"n_text_state", h.n_text_state},
      {"n_text_head", h.n_text_head},
      {"n_text_layer", h.n_text_layer},
      {"n_mels", h.n_mels}};
  for (const auto& [name, value] : positive)
    if (value <= 0) return fail(m.invalid(std::string(name) + " is " + std::to_string(value)));
  if (!SpecialTokens::for_vocabulary(h.n_vocab))
    return fail(m.invalid("vocabulary size " + std::to_string(h.n_vocab) + " is not 51864, 51865 or 51866"));
  if (h.n_audio_ctx != kAudioContext)
    return fail(
        m.invalid("audio context is " + std::to_string(h.n_audio_ctx) + ", expected " + std::to_string(kAudioContext))
    );
  if (h.n_audio_state % h.n_audio_head)
    return fail(m.invalid(
        "audio width " + std::to_string(h.n_audio_state) + " is not divisible by " + std::to_string(h.n_audio_head) +
        " heads"
    ));
  if (h.n_text_state % h.n_text_head)
    return fail(m.invalid(
        "text width " + std::to_string(h.n_text_state) + " is not divisible by " + std::to_string(h.n_text_head) +
        " heads"
    ));
  if (h.n_audio_state != h.n_text_state)
    return fail(m.invalid(
        "audio width " + std::to_string(h.n_audio_state) + " differs from text width " + std::to_string(h.n_text_state)
    ));
  // Far above every published model; keeps the products below from
  // overflowing before they are compared with the file size.
  if (h.n_audio_state > 8192 || h.n_audio_layer > 256 || h.n_text_layer > 256 || h.n_text_ctx > 8192 || h.n_mels > 1024)
    return fail(m.invalid("hyper-parameters are out of range"));
  return {};
}

constexpr std::int32_t kMaxDims = 4;
// Cache-line alignment for the weights. (Asking for huge pages made the
// kernel compact memory at every load on a busy machine.)
constexpr std::size_t kStorageAlign = 64;
// Faults in the whole pages within [from, to) with one call: page by page,
// each fault is a trap of its own, and on a virtual machine those traps
// cost more than converting the page. A kernel without the request (before
// Linux 5.14) answers EINVAL and the pages fault as they are touched.
constexpr int kPopulateRead = MADV_POPULATE_READ;
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
void populate(const unsigned char* from, const unsigned char* to, int advice) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(to) / page * page;
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, advice);
}

// Values converted per piece of work when the threads share the load.
constexpr std::uint64_t kConvertPiece = std::uint64_t{1} << 20;
constexpr std::int32_t kMaxNameLength = 256;

// The magic number, the hyper-parameters and the mel filters.
Status read_header(Reader& in, ModelFile& model, const Messages& m) {
  const auto magic = static_cast<std::uint32_t>(TRY(in.int32("the magic number")));
  if (magic != kGgmlMagic) return fail(m.invalid("bad magic " + hex32(magic) + ", expected " + hex32(kGgmlMagic)));

  HyperParameters& h = model.hyper;
  for (std::int32_t* field :
       {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer, &h.n_text_ctx, &h.n_text_state,
        &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype})
    *field = TRY(in.int32("the hyper-parameters"));
  TRY(check_hyper(h, m));
  model.specials = *SpecialTokens::for_vocabulary(h.n_vocab);

  const std::int32_t rows = TRY(in.int32("the mel filters"));
  const std::int32_t columns = TRY(in.int32("the mel filters"));
  if (rows != h.n_mels || columns != kFftBins)
    return fail(m.invalid(
        "mel filters are " + std::to_string(rows) + " x " + std::to_string(columns) + ", expected " +
        std::to_string(h.n_mels) + " x " + std::to_string(kFftBins)
    ));
  const auto filter_count = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns);
  if (filter_count * 4 > in.left()) return fail(m.invalid("file ends inside the mel filters"));
  model.mel_filters.resize(filter_count);
  TRY(in.bytes(model.mel_filters.data(), filter_count * 4, "the mel filters"));
  return {};
}

// The ordinary tokens, each with its length; every single byte among them.
Status read_vocabulary(Reader& in, ModelFile& model, const Messages& m) {
  const HyperParameters& h = model.hyper;
  const std::int32_t words = TRY(in.int32("the vocabulary"));
  if (words < 0 || words >= h.n_vocab)
    return fail(m.invalid(
        "vocabulary has " + std::to_string(words) + " tokens, expected fewer than " + std::to_string(h.n_vocab)
    ));
  // Each token costs at least its four-byte length.
  if (static_cast<std::uint64_t>(words) * 4 > in.left()) return fail(m.invalid("file ends inside the vocabulary"));
  model.vocabulary.reserve(static_cast<std::size_t>(words));
  std::array<bool, 256> single_bytes{};
  for (std::int32_t i = 0; i < words; ++i) {
    const std::int32_t length = TRY(in.int32("the vocabulary"));
    if (length < 0 || static_cast<std::uint64_t>(length) > in.left())
      return fail(m.invalid("file ends inside the vocabulary"));
    const unsigned char* token = TRY(in.take(static_cast<std::uint64_t>(length), "the vocabulary"));
    if (length == 1) single_bytes[token[0]] = true;
    model.vocabulary.emplace_back(reinterpret_cast<const char*>(token), static_cast<std::size_t>(length));
  }
  // Byte-level BPE spells any text with these; without one of them some
  // text would silently encode to nothing.
  for (std::size_t b = 0; b < single_bytes.size(); ++b)
    if (!single_bytes[b]) return fail(m.invalid("vocabulary lacks byte token " + std::to_string(b)));
  return {};
}

// A tensor as the file holds it and as the storage will.
struct Stored {
  std::string name;
  std::vector<std::int64_t> shape;
  const unsigned char* data = nullptr;
  std::uint64_t count = 0;
  bool f16 = false;
  bool keep_halves = false;
  std::uint64_t offset = 0;  // into the storage
  std::int32_t type = 0;
  std::uint64_t block = 0;  // bytes of one block, 0 unless in blocks
  bool keep_blocks = false;
  // Where value v (a block's first, in blocks) starts in the file and in
  // the storage.
  std::uint64_t in_at(std::uint64_t v) const { return block ? v / kBlockValues * block : v * (f16 ? 2 : 4); }
  std::uint64_t out_at(std::uint64_t v) const { return keep_blocks ? in_at(v) : v * (keep_halves ? 2 : 4); }
};

// Every tensor header first: nothing is allocated for the weights before
// the whole file is known to hold them.
Result<std::vector<Stored>> read_tensor_headers(Reader& in, const HyperParameters& h, const Messages& m) {
  std::vector<Stored> stored;
  std::map<std::string, TensorLayout, std::less<>> expected;
  for (TensorLayout& layout : expected_tensors(h)) expected.emplace(layout.name, std::move(layout));
  std::map<std::string_view, std::size_t, std::less<>> seen;
  stored.reserve(expected.size());
  while (in.left() > 0) {
    if (stored.size() == expected.size())
      return fail(m.invalid(std::to_string(in.left()) + " trailing bytes after the last tensor"));
    const std::int32_t n_dims = TRY(in.int32("a tensor header"));
    const std::int32_t name_length = TRY(in.int32("a tensor header"));
    const std::int32_t type = TRY(in.int32("a tensor header"));
    if (n_dims < 1 || n_dims > kMaxDims)
      return fail(m.invalid("a tensor has " + std::to_string(n_dims) + " dimensions"));
    if (name_length < 1 || name_length > kMaxNameLength)
      return fail(m.invalid("a tensor name has " + std::to_string(name_length) + " bytes"));
    std::vector<std::int64_t> shape(static_cast<std::size_t>(n_dims));
    for (std::int32_t i = n_dims - 1; i >= 0; --i)
      shape[static_cast<std::size_t>(i)] = TRY(in.int32("a tensor header"));
    std::string name(static_cast<std::size_t>(name_length), '\0');
    TRY(in.bytes(name.data(), name.size(), "a tensor header"));
    const std::uint64_t block_size = block_bytes(type);
    if (type != 0 && type != 1 && block_size == 0) {
      if (type >= 2 && type < 64) return fail(m.quantised(type));
      return fail(m.invalid("tensor " + shown(name) + " has unknown type " + std::to_string(type)));
    }
    const auto layout = expected.find(name);
    if (layout == expected.end()) return fail(m.invalid("unknown tensor " + shown(name)));
    if (seen.contains(layout->first)) return fail(m.invalid("tensor " + name + " appears twice"));
    std::uint64_t count = 1;
    for (std::int64_t dim : shape) {
      if (dim <= 0) return fail(m.invalid("tensor " + name + " has shape " + shape_text(shape)));
      count *= static_cast<std::uint64_t>(dim);  // at most 2^31 per factor, four factors: checked below
      if (count > (std::uint64_t{1} << 40))
        return fail(m.invalid("tensor " + name + " has shape " + shape_text(shape)));
    }
    std::uint64_t want = 1;
    for (std::int64_t dim : layout->second.shape) want *= static_cast<std::uint64_t>(dim);
    if (count != want)
      return fail(
          m.invalid("tensor " + name + " has " + std::to_string(count) + " values, expected " + std::to_string(want))
      );
    if (shape != layout->second.shape)
      return fail(m.invalid(
          "tensor " + name + " has shape " + shape_text(shape) + ", expected " + shape_text(layout->second.shape)
      ));
    if (block_size) {
      const std::string blocks = "tensor " + name + " is in " + block_type_name(type) + " blocks";
      if (block_type_of_ftype(h.ftype % kFtypeVersionFactor) != type)
        return fail(m.invalid(blocks + ", which a file of ftype " + std::to_string(h.ftype) + " does not hold"));
      // Earlier layouts of the same names differ in their bytes.
      if (h.ftype / kFtypeVersionFactor != kBlockLayoutVersion)
        return fail(m.invalid(
            blocks + " of layout version " + std::to_string(h.ftype / kFtypeVersionFactor) + ", expected " +
            std::to_string(kBlockLayoutVersion)
        ));
      if (shape.back() % kBlockValues)
        return fail(m.invalid(
            blocks + " but its rows of " + std::to_string(shape.back()) + " values are not whole blocks of " +
            std::to_string(kBlockValues)
        ));
    }
    const std::uint64_t bytes = block_size ? count / kBlockValues * block_size : count * (type == 1 ? 2 : 4);
    if (bytes > in.left()) return fail(m.invalid("file ends inside tensor " + name));
    const unsigned char* data = TRY(in.take(bytes, "tensor " + name));
    seen.emplace(layout->first, stored.size());
    const bool keep_halves = type == 1 && kept_in_f16(name);
    const bool keep_blocks = block_size != 0 && stored_in_blocks(layout->second);
    stored.push_back(
        {std::move(name), std::move(shape), data, count, type == 1, keep_halves, 0, type, block_size, keep_blocks}
    );
  }
  if (stored.size() < expected.size()) {
    for (const TensorLayout& layout : expected_tensors(h))
      if (!seen.contains(layout.name)) return fail(m.invalid("tensor " + layout.name + " is missing"));
  }
  return stored;
}

// One block for all the weights, converted by `threads` as each tensor
// asks, the file's pages let go as they are done; then the tensors
// pointing into it.
void store_tensors(ModelFile& model, std::vector<Stored>& stored, const Mapping& mapping, int threads) {
  // One block for all values, each tensor at a 64-byte boundary.
  std::uint64_t total = 0;
  for (Stored& t : stored) {
    t.offset = total;
    total += (t.out_at(t.count) + 63) / 64 * 64;
  }
  model.storage.size = static_cast<std::size_t>((total + kStorageAlign - 1) / kStorageAlign * kStorageAlign);
  model.storage.bytes.reset(
      static_cast<std::byte*>(::operator new[](model.storage.size, std::align_val_t{kStorageAlign}))
  );

  // Pieces of about a million values, taken in turn by the threads.
  struct Piece {
    const Stored* tensor;
    std::uint64_t begin, end;
  };
  std::vector<Piece> pieces;
  for (const Stored& t : stored)
    for (std::uint64_t begin = 0; begin < t.count; begin += kConvertPiece)
      pieces.push_back({&t, begin, std::min(t.count, begin + kConvertPiece)});
  std::byte* base = model.storage.bytes.get();
  std::atomic<std::size_t> next{0};
  auto convert = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) {
      const Piece& p = pieces[i];
      const Stored& t = *p.tensor;
      std::byte* out = base + t.offset;
      populate(t.data + t.in_at(p.begin), t.data + t.in_at(p.end), kPopulateRead);
      populate(
          reinterpret_cast<const unsigned char*>(out) + t.out_at(p.begin),
          reinterpret_cast<const unsigned char*>(out) + t.out_at(p.end), kPopulateWrite
      );
      if (t.keep_blocks)
        std::memcpy(out + t.out_at(p.begin), t.data + t.in_at(p.begin), t.in_at(p.end) - t.in_at(p.begin));
      else if (t.block)
        dequantise(
            t.type, reinterpret_cast<const std::byte*>(t.data + t.in_at(p.begin)),
            reinterpret_cast<float*>(out) + p.begin, p.end - p.begin
        );
      else if (t.keep_halves)
        std::memcpy(out + p.begin * 2, t.data + p.begin * 2, (p.end - p.begin) * 2);
      else if (t.f16)
        halves_to_floats(t.data + p.begin * 2, reinterpret_cast<float*>(out) + p.begin, p.end - p.begin);
      else
        std::memcpy(out + p.begin * 4, t.data + p.begin * 4, (p.end - p.begin) * 4);
      mapping.release(t.data + t.in_at(p.begin), t.data + t.in_at(p.end));
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (int i = 1; i < std::min<int>(threads, static_cast<int>(pieces.size())); ++i) helpers.emplace_back(convert);
    convert();
  }

  for (Stored& t : stored) {
    Tensor tensor;
    tensor.shape = std::move(t.shape);
    if (t.keep_blocks) {
      tensor.type = t.type;
      tensor.blocks = {
          reinterpret_cast<const std::byte*>(base + t.offset), static_cast<std::size_t>(t.out_at(t.count))};
    } else if (t.keep_halves) {
      tensor.halves = {reinterpret_cast<const std::uint16_t*>(base + t.offset), static_cast<std::size_t>(t.count)};
    } else {
      tensor.values = {reinterpret_cast<const float*>(base + t.offset), static_cast<std::size_t>(t.count)};
    }
    model.tensors.emplace(std::move(t.name), std::move(tensor));
  }
}

}  // namespace

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  std::uint32_t exponent = (h >> 10) & 0x1fu;
  std::uint32_t mantissa = h & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0x1f) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal half: normalise it.
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  return std::bit_cast<float>(bits);
}

void WeightStorage::Free::operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{kStorageAlign}); }

std::optional<SpecialTokens> SpecialTokens::for_vocabulary(std::int32_t n_vocab) {
  if (n_vocab < 51864 || n_vocab > 51866) return std::nullopt;
  const bool multilingual = n_vocab >= 51865;
  const std::int32_t shift = multilingual ? 1 : 0;
  const std::int32_t languages = n_vocab - 51765 - shift;
  const std::int32_t extra = shift + (languages - 99);
  SpecialTokens s;
  s.multilingual = multilingual;
  s.eot = 50256 + shift;
  s.sot = 50257 + shift;
  s.first_language = 50258 + shift;
  s.translate = 50357 + extra;
  s.transcribe = 50358 + extra;
  s.start_of_lm = 50359 + extra;
  s.start_of_previous = 50360 + extra;
  s.no_speech = 50361 + extra;
  s.no_timestamps = 50362 + extra;
  s.timestamp_begin = 50363 + extra;
  return s;
}

std::vector<TensorLayout> expected_tensors(const HyperParameters& h) {
  const std::int64_t a = h.n_audio_state;
  const std::int64_t t = h.n_text_state;
  std::vector<TensorLayout> out = {
      {"encoder.positional_embedding", {h.n_audio_ctx, a}},
      {"encoder.conv1.weight", {a, h.n_mels, 3}},
      {"encoder.conv1.bias", {a, 1}},
      {"encoder.conv2.weight", {a, a, 3}},
      {"encoder.conv2.bias", {a, 1}},
  };
  auto block = [&out](const std::string& prefix, std::int64_t n, bool cross) {
    for (const char* part : {"attn", "cross_attn"}) {
      if (!cross && std::string_view(part) == "cross_attn") continue;
      const std::string p = prefix + "." + part;
      out.push_back({p + ".query.weight", {n, n}});
      out.push_back({p + ".query.bias", {n}});
      out.push_back({p + ".key.weight", {n, n}});
      out.push_back({p + ".value.weight", {n, n}});
      out.push_back({p + ".value.bias", {n}});
      out.push_back({p + ".out.weight", {n, n}});
      out.push_back({p + ".out.bias", {n}});
      out.push_back({p + "_ln.weight", {n}});
      out.push_back({p + "_ln.bias", {n}});
    }
    out.push_back({prefix + ".mlp.0.weight", {4 * n, n}});
    out.push_back({prefix + ".mlp.0.bias", {4 * n}});
    out.push_back({prefix + ".mlp.2.weight", {n, 4 * n}});
    out.push_back({prefix + ".mlp.2.bias", {n}});
    out.push_back({prefix + ".mlp_ln.weight", {n}});
    out.push_back({prefix + ".mlp_ln.bias", {n}});
  };
  for (std::int32_t i = 0; i < h.n_audio_layer; ++i) block("encoder.blocks." + std::to_string(i), a, false);
  out.push_back({"encoder.ln_post.weight", {a}});
  out.push_back({"encoder.ln_post.bias", {a}});
  out.push_back({"decoder.positional_embedding", {h.n_text_ctx, t}});
  out.push_back({"decoder.token_embedding.weight", {h.n_vocab, t}});
  for (std::int32_t i = 0; i < h.n_text_layer; ++i) block("decoder.blocks." + std::to_string(i), t, true);
  out.push_back({"decoder.ln.weight", {t}});
  out.push_back({"decoder.ln.bias", {t}});
  return out;
}

bool stored_as_f16(const TensorLayout& layout) {
  return !(
      layout.shape.size() < 2 || layout.name == "encoder.conv1.bias" || layout.name == "encoder.conv2.bias" ||
      layout.name == "encoder.positional_embedding" || layout.name == "decoder.positional_embedding"
  );
}

bool stored_in_blocks(const TensorLayout& layout) { return layout.shape.size() == 2 && stored_as_f16(layout); }
bool kept_in_f16(std::string_view name) {
  if (name == "decoder.token_embedding.weight") return true;
  if (!name.starts_with("decoder.blocks.")) return false;
  // ".attn." and ".cross_attn." alike.
  for (std::string_view end :
       {"attn.query.weight", "attn.key.weight", "attn.value.weight", "attn.out.weight", ".mlp.0.weight",
        ".mlp.2.weight"})
    if (name.ends_with(end))
      return !name.ends_with(".cross_attn.key.weight") && !name.ends_with(".cross_attn.value.weight");
  return false;
}

const Tensor& ModelFile::tensor(std::string_view name) const { return tensors.find(name)->second; }

Result<ModelFile> ModelFile::load(const std::filesystem::path& path, int threads) {
  const Messages m{path.filename().string()};
  Mapping mapping;
  TRY(mapping.open(path, m));
  Reader in(mapping.data(), mapping.size(), m);
  ModelFile model;
  TRY(read_header(in, model, m));
  TRY(read_vocabulary(in, model, m));
  std::vector<Stored> stored = TRY(read_tensor_headers(in, model.hyper, m));
  store_tensors(model, stored, mapping, threads);
  return model;
}

Status write_model_file(
    const std::filesystem::path& path, const HyperParameters& h, const std::vector<float>& mel_filters,
    const std::vector<std::string>& vocabulary, const std::vector<std::pair<TensorLayout, const float*>>& tensors
) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return fail("cannot write " + path.string() + ": " + std::strerror(errno));
  bool ok = true;
  auto put = [&](const void* data, std::size_t n) { ok = ok && std::fwrite(data, 1, n, file.get()) == n; };
  auto put32 = [&](std::int32_t v) { put(&v, 4); };
  put32(static_cast<std::int32_t>(kGgmlMagic));
  const std::int32_t block_type = block_type_of_ftype(h.ftype);
  const std::int32_t ftype = block_type ? kBlockLayoutVersion * kFtypeVersionFactor + h.ftype : h.ftype;
  for (std::int32_t v :
       {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer, h.n_text_ctx, h.n_text_state,
        h.n_text_head, h.n_text_layer, h.n_mels, ftype})
    put32(v);
  put32(h.n_mels);
  put32(kFftBins);
  put(mel_filters.data(), mel_filters.size() * 4);
  put32(static_cast<std::int32_t>(vocabulary.size()));
  for (const std::string& token : vocabulary) {
    put32(static_cast<std::int32_t>(token.size()));
    put(token.data(), token.size());
  }
  for (const auto& [layout, data] : tensors) {
    // Rows that are not whole blocks stay f16.
    const bool blocks = block_type && stored_in_blocks(layout) && layout.shape.back() % kBlockValues == 0;
    const bool f16 = !blocks && (h.ftype == 1 || block_type) && stored_as_f16(layout);
    put32(static_cast<std::int32_t>(layout.shape.size()));
    put32(static_cast<std::int32_t>(layout.name.size()));
    put32(blocks ? block_type : f16 ? 1 : 0);
    for (auto dim = layout.shape.rbegin(); dim != layout.shape.rend(); ++dim) put32(static_cast<std::int32_t>(*dim));
    put(layout.name.data(), layout.name.size());
    std::size_t count = 1;
    for (std::int64_t dim : layout.shape) count *= static_cast<std::size_t>(dim);
    if (blocks) {
      std::vector<std::byte> packed(count / kBlockValues * block_bytes(block_type));
      quantise(block_type, data, packed.data(), static_cast<std::int64_t>(count));
      put(packed.data(), packed.size());
      continue;
    }
    if (!f16) {
      put(data, count * 4);
      continue;
    }
    std::vector<std::uint16_t> half(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Round to nearest even through the float's bits (normal range only:
      // generated weights stay far from the f16 limits).
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(data[i]);
      const std::uint32_t sign = (bits >> 16) & 0x8000u;
      const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xff) - 127 + 15;
      std::uint32_t mantissa = bits & 0x7fffffu;
      if (exponent <= 0) {
        half[i] = static_cast<std::uint16_t>(sign);
        continue;
      }
      std::uint32_t value = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
      const std::uint32_t rest = mantissa & 0x1fffu;
      if (rest > 0x1000u || (rest == 0x1000u && (value & 1u))) ++value;
      half[i] = static_cast<std::uint16_t>(sign | std::min<std::uint32_t>(value, 0x7bffu));
    }
    put(half.data(), count * 2);
  }
  if (!ok || std::fflush(file.get()) != 0) return fail("cannot write " + path.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace tovrin::speech
