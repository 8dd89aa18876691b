// The speech model loader over any file. A file it accepts loads twice to the
// same hyper-parameters, filters, vocabulary and tensors, holding exactly the
// tensors its hyper-parameters call for, each as large as its shape; every
// refusal is one line naming the file and the fault. The loaded vocabulary
// then tokenizes and detokenizes a sentence without fault.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "fuzz/fuzz_check.h"
#include "sidecars/tovrin/speech/model_file.h"
#include "sidecars/tovrin/speech/quant.h"
#include "sidecars/tovrin/speech/tokenizer.h"

using tovrin::fuzz::check;
namespace speech = tovrin::speech;
namespace fs = std::filesystem;

namespace {

const fs::path& model_path() {
  static const fs::path path = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = base / ("tovrin-fuzz-model-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    static const fs::path kept = dir;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(kept, ignored);
    });
    return dir / "ggml-fuzz.bin";
  }();
  return path;
}

// Bit for bit, so that two NaNs with one pattern are the same value.
template <class T>
bool same_bits(std::span<const T> a, std::span<const T> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool same_model(const speech::ModelFile& a, const speech::ModelFile& b) {
  if (std::memcmp(&a.hyper, &b.hyper, sizeof a.hyper) != 0) return false;
  if (!same_bits<float>(a.mel_filters, b.mel_filters) || a.vocabulary != b.vocabulary) return false;
  if (a.tensors.size() != b.tensors.size()) return false;
  for (auto x = a.tensors.begin(), y = b.tensors.begin(); x != a.tensors.end(); ++x, ++y) {
    if (x->first != y->first || x->second.shape != y->second.shape || !same_bits(x->second.halves, y->second.halves) ||
        !same_bits(x->second.values, y->second.values) || x->second.type != y->second.type ||
        !same_bits(x->second.blocks, y->second.blocks))
      return false;
  }
  return true;
}

bool one_refusal(const std::string& message) {
  const std::string file = "Speech model ggml-fuzz.bin ";
  if (!message.starts_with(file) || message.find('\n') != std::string::npos) return false;
  const std::string_view rest = std::string_view(message).substr(file.size());
  for (std::string_view form : {"is invalid: ", "cannot be read: "})
    if (rest.starts_with(form) && rest.size() > form.size()) return true;
  return rest.starts_with("uses quantised tensors (type ") && rest.ends_with("); use an f16 or f32 file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& path = model_path();
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "the model file can be written");
    if (size) check(std::fwrite(data, 1, size, file) == size, "the model file is written whole");
    std::fclose(file);
  }
  auto first = speech::ModelFile::load(path);
  if (!first) {
    check(one_refusal(first.error()), "a refusal is one line naming the file and the fault");
    return 0;
  }
  auto second = speech::ModelFile::load(path);
  check(second.has_value(), "an accepted file is accepted again");
  check(same_model(*first, *second), "an accepted file loads to the same contents twice");

  const auto expected = speech::expected_tensors(first->hyper);
  check(expected.size() == first->tensors.size(), "an accepted file holds exactly the tensors it calls for");
  for (const auto& layout : expected) {
    const auto found = first->tensors.find(layout.name);
    check(found != first->tensors.end(), "every expected tensor is there");
    check(found->second.shape == layout.shape, "every tensor has its expected shape");
    std::size_t count = 1;
    for (auto dim : layout.shape) count *= static_cast<std::size_t>(dim);
    // Each tensor is held once: as f32 values, (an f16 file's token
    // embedding) as its stored f16 bits, or (a quantised file's matrices)
    // in whole blocks of the type its file's ftype holds.
    const speech::Tensor& t = found->second;
    if (!t.blocks.empty()) {
      check(
          layout.shape.size() == 2 && layout.shape.back() % speech::kBlockValues == 0,
          "only matrices of whole blocks are kept in blocks"
      );
      check(
          speech::block_bytes(t.type) != 0 &&
              t.type == speech::block_type_of_ftype(first->hyper.ftype % speech::kFtypeVersionFactor),
          "blocks are of the type the file's ftype holds"
      );
      check(
          t.blocks.size() == count / speech::kBlockValues * speech::block_bytes(t.type),
          "the kept blocks cover the tensor"
      );
      check(t.values.empty() && t.halves.empty(), "every tensor is held in one form");
      continue;
    }
    const bool as_halves = t.values.empty() && !t.halves.empty();
    check((as_halves ? t.halves.size() : t.values.size()) == count, "every tensor holds as many values as its shape");
    check(t.values.empty() || t.halves.empty(), "every tensor is held in one form");
    check(found->second.halves.empty() || found->second.halves.size() == count, "the kept f16 bits cover the tensor");
  }
  check(
      first->mel_filters.size() == static_cast<std::size_t>(first->hyper.n_mels) * speech::kFftBins,
      "the filters are n_mels rows"
  );
  check(first->vocabulary.size() < static_cast<std::size_t>(first->hyper.n_vocab), "the vocabulary is ordinary tokens");

  const speech::Tokenizer tokenizer(first->vocabulary, first->specials);
  const auto ids = tokenizer.encode("Hello world, it's 2024!");
  check(ids.has_value(), "a sentence encodes");
  (void)tokenizer.decode(*ids);
  (void)tokenizer.non_speech_tokens();
  return 0;
}
