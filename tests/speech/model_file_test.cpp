/*
 * These tests write small model files, load them back and check either the loaded contents or the
 * exact text of the refusal. A small in-memory model supplies both the file and the expected
 * values. Faults are made in one of two ways: by changing bytes of a valid file at known offsets,
 * or by changing the model before it is written. The block-format tests use a wider model and
 * first walk the written file to find where each tensor's header and data begin. Everything is
 * written to one temporary directory, where later files often replace earlier ones under the same
 * name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>

#include "sidecars/tovrin/speech/quant.h"
#include "speech/small_model.h"

namespace tovrin::speech {
namespace {

// The process id in the directory name keeps test processes running at the same time apart. Tests
// within one process share the name, so TearDown has to remove the directory for the next test to
// start empty.
class ModelFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) / ("speech-model-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ModelFileTest, ReadsBothStoragesAsTheConverterWritesThem) {
  // Both passes write the same path, so ftype 1 has to come last: the size check after the loop
  // measures whatever file was left there.
  for (std::int32_t ftype : {0, 1}) {
    SCOPED_TRACE(ftype);
    const SmallModel model(ftype);
    const auto path = dir_ / "ggml-small.bin";
    model.write(path);
    const auto file = ModelFile::load(path);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(model.hyper.n_text_ctx, file->hyper.n_text_ctx);
    EXPECT_EQ(50256, file->specials.eot);
    EXPECT_EQ(model.filters, file->mel_filters);
    EXPECT_EQ(model.vocabulary, file->vocabulary);
    ASSERT_EQ(model.tensors.size(), file->tensors.size());
    // The tensor counts were compared first, so finding each written name here also shows that the
    // file holds nothing extra.
    for (const auto& [layout, values] : model.tensors) {
      const Tensor& t = file->tensor(layout.name);
      EXPECT_EQ(layout.shape, t.shape) << layout.name;
      // An f16 file keeps in f16 what a decoding step multiplies one row
      // by: the token embedding and the decoder's matrices, except the
      // cross-attention's keys and values (a window's 1500 rows, once).
      const std::string& name = layout.name;
      // The test for two dimensions keeps out one-dimensional weights such as decoder.ln.weight,
      // which also end in ".weight".
      const bool step_matrix = name.starts_with("decoder.blocks.") && name.ends_with(".weight") &&
                               layout.shape.size() == 2 && !name.ends_with(".cross_attn.key.weight") &&
                               !name.ends_with(".cross_attn.value.weight");
      // This checks both directions: a tensor outside the rule must have no halves, and with ftype
      // 0 no tensor may have them.
      EXPECT_EQ(ftype == 1 && (name == "decoder.token_embedding.weight" || step_matrix), !t.halves.empty()) << name;
      // Whichever of the two stores is filled, the joined list must equal the written values. If
      // both were filled the list would be too long and fail. The comparison is exact, so a value
      // that changes on its way through f16 fails too.
      std::vector<float> read(t.values.begin(), t.values.end());
      for (std::uint16_t h : t.halves) read.push_back(half_to_float(h));
      EXPECT_EQ(values, read) << layout.name;
    }
  }
  // The f16 file really holds f16 where the converter puts it.
  EXPECT_LT(std::filesystem::file_size(dir_ / "ggml-small.bin"), 520'000u);
}

// Each fault, made on a valid file, gives its one message naming the file.
TEST_F(ModelFileTest, RefusesEachFaultWithItsMessage) {
  // The default model is an f32 file (ftype 0) of width 4. Its bytes and offsets are the base for
  // every patched case below.
  const SmallModel good;
  const std::string name = "ggml-x.bin";
  const auto good_path = dir_ / "good.bin";
  good.write(good_path);
  const std::string bytes = read_bytes(good_path);
  const std::size_t vocab_at = good.vocabulary_at();
  const std::size_t tensors_at = good.tensors_at();

  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string message;
  };
  // Builds a case that edits a fresh copy of the valid bytes, so one fault doesn't carry over into
  // the next. The change is captured by value because the parameter is gone by the time the case
  // runs, while the bytes outlive the table.
  auto patched = [&](std::function<void(std::string&)> change) {
    return [&bytes, change](const std::filesystem::path& p) {
      std::string b = bytes;
      change(b);
      write_bytes(p, b);
    };
  };
  // Builds a case that edits a copy of the model and writes it out again. This suits faults that
  // shift later data, such as a missing tensor or a longer token, because the writer lays out the
  // rest of the file to match.
  auto rewritten = [&good](std::function<void(SmallModel&)> change) {
    return [&good, change](const std::filesystem::path& p) {
      SmallModel m = good;
      change(m);
      m.write(p);
    };
  };
  const std::string invalid = "Speech model " + name + " is invalid: ";
  // The patches rely on the file layout. At vocab_at stands the token count, and 4 bytes on the
  // first token's length. At tensors_at stand the dimension count, the name length (+4), the type
  // (+8) and then the dimensions from +12. Dimensions are stored in the reverse order of the
  // shape: a zero at +12 turns the first tensor's shape into [1500, 0], not [0, 4].
  const Case cases[] = {
      {"bad magic", patched([](std::string& b) { put_int32(b, 0, 0x67676d6d); }),
       invalid + "bad magic 0x67676d6d, expected 0x67676d6c"},
      {"empty", patched([](std::string& b) { b.clear(); }), invalid + "file ends inside the magic number"},
      {"cut in the hyper-parameters", patched([](std::string& b) { b.resize(30); }),
       invalid + "file ends inside the hyper-parameters"},
      {"cut in the filters", patched([](std::string& b) { b.resize(SmallModel::kFiltersAt + 100); }),
       invalid + "file ends inside the mel filters"},
      {"cut in the vocabulary", patched([&](std::string& b) { b.resize(vocab_at + 50); }),
       invalid + "file ends inside the vocabulary"},
      {"cut in a tensor header", patched([&](std::string& b) { b.resize(tensors_at + 6); }),
       invalid + "file ends inside a tensor header"},
      {"cut in tensor data", patched([&](std::string& b) { b.resize(b.size() - 3); }),
       invalid + "file ends inside tensor decoder.ln.bias"},
      {"trailing bytes", patched([](std::string& b) { b += "abc"; }),
       invalid + "3 trailing bytes after the last tensor"},
      {"width not divisible by heads", rewritten([](SmallModel& m) { m.hyper.n_audio_head = 3; }),
       invalid + "audio width 4 is not divisible by 3 heads"},
      {"text width not divisible by heads", rewritten([](SmallModel& m) { m.hyper.n_text_head = 3; }),
       invalid + "text width 4 is not divisible by 3 heads"},
      {"no layers", rewritten([](SmallModel& m) { m.hyper.n_text_layer = 0; }), invalid + "n_text_layer is 0"},
      {"unknown vocabulary size", rewritten([](SmallModel& m) { m.hyper.n_vocab = 50000; }),
       invalid + "vocabulary size 50000 is not 51864, 51865 or 51866"},
      {"audio context", rewritten([](SmallModel& m) { m.hyper.n_audio_ctx = 1000; }),
       invalid + "audio context is 1000, expected 1500"},
      {"filter rows", patched([](std::string& b) { put_int32(b, SmallModel::kFiltersAt, 3); }),
       invalid + "mel filters are 3 x 201, expected 2 x 201"},
      {"vocabulary as large as n_vocab", patched([&](std::string& b) { put_int32(b, vocab_at, 51864); }),
       invalid + "vocabulary has 51864 tokens, expected fewer than 51864"},
      {"negative vocabulary", patched([&](std::string& b) { put_int32(b, vocab_at, -1); }),
       invalid + "vocabulary has -1 tokens, expected fewer than 51864"},
      // 0xE2 starts "♪": without it that text would encode to nothing.
      {"vocabulary without a byte token", rewritten([](SmallModel& m) { m.vocabulary[0xe2] = "\xe2\x99"; }),
       invalid + "vocabulary lacks byte token 226"},
      {"vocabulary of merges only", rewritten([](SmallModel& m) {
         // Doubling makes each one-byte token two bytes long, so no single-byte token is left and
         // the first one reported is byte 0.
         for (std::string& token : m.vocabulary) token += token;
       }),
       invalid + "vocabulary lacks byte token 0"},
      {"token longer than the file", patched([&](std::string& b) { put_int32(b, vocab_at + 4, 0x7fffffff); }),
       invalid + "file ends inside the vocabulary"},
      {"missing tensor", rewritten([](SmallModel& m) { m.tensors.erase(m.tensors.begin() + 7); }),
       invalid + "tensor encoder.blocks.0.attn.key.weight is missing"},
      {"repeated tensor", rewritten([](SmallModel& m) { m.tensors.insert(m.tensors.begin(), m.tensors[3]); }),
       invalid + "tensor encoder.conv2.weight appears twice"},
      {"unknown tensor",
       rewritten([](SmallModel& m) { m.tensors.back().first.name = "decoder.blocks.1.attn.query.weight"; }),
       invalid + "unknown tensor decoder.blocks.1.attn.query.weight"},
      {"tensor name that is no text",
       rewritten([](SmallModel& m) { m.tensors.back().first.name = std::string("decoder.ln\n\0\\bias\xff", 18); }),
       invalid + "unknown tensor decoder.ln\\x0a\\x00\\x5cbias\\xff"},
      {"wrong size", rewritten([](SmallModel& m) {
         // The second tensor from the end is decoder.ln.weight. Its shape and values grow
         // together, so the data still fills what the header announces and the only fault is the
         // count of 5 against the width of 4.
         auto& [layout, values] = m.tensors[m.tensors.size() - 2];
         layout.shape = {5};
         values.resize(5);
       }),
       invalid + "tensor decoder.ln.weight has 5 values, expected 4"},
      {"conv bias without its column", rewritten([](SmallModel& m) { m.tensors[2].first.shape = {4}; }),
       invalid + "tensor encoder.conv1.bias has shape [4], expected [4, 1]"},
      {"huge dimensions", patched([&](std::string& b) {
         // The two dimensions multiply to 4611686014132420609 values, which at 4 bytes each no
         // longer fits a signed 64-bit size. The shape has to be refused by itself, before any
         // size derived from it is relied on.
         put_int32(b, tensors_at + 12, 0x7fffffff);
         put_int32(b, tensors_at + 16, 0x7fffffff);
       }),
       invalid + "tensor encoder.positional_embedding has shape [2147483647, 2147483647]"},
      {"zero dimension", patched([&](std::string& b) { put_int32(b, tensors_at + 12, 0); }),
       invalid + "tensor encoder.positional_embedding has shape [1500, 0]"},
      {"five dimensions", patched([&](std::string& b) { put_int32(b, tensors_at, 5); }),
       invalid + "a tensor has 5 dimensions"},
      {"quantised in a form not read here", patched([&](std::string& b) { put_int32(b, tensors_at + 8, 10); }),
       "Speech model " + name + " uses quantised tensors (type 10); use an f16 or f32 file"},
      {"blocks in an f32 file", patched([&](std::string& b) { put_int32(b, tensors_at + 8, 8); }),
       invalid + "tensor encoder.positional_embedding is in q8_0 blocks, which a file of ftype 0 does not hold"},
      {"unknown type", patched([&](std::string& b) { put_int32(b, tensors_at + 8, 1000); }),
       invalid + "tensor encoder.positional_embedding has unknown type 1000"},
  };
  // Each case overwrites the same file, because the expected messages contain its name. The ASSERT
  // ends the whole test when a faulty file loads, since there would be no error to read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir_ / name;
    c.make(path);
    const auto file = ModelFile::load(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(c.message, file.error());
  }
  // The message gives the file name without its directory and ends in the system's own text for a
  // path that does not exist.
  const auto missing = ModelFile::load(dir_ / "none.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ("Speech model none.bin cannot be read: No such file or directory", missing.error());
  // A directory exists, so it gets a different message from a missing file.
  std::filesystem::create_directories(dir_ / "folder.bin");
  const auto folder = ModelFile::load(dir_ / "folder.bin");
  ASSERT_FALSE(folder);
  EXPECT_EQ("Speech model folder.bin cannot be read: not a regular file", folder.error());
}

// Where each tensor's header and data start in a written file, and what it
// is stored as.
struct StoredTensor {
  std::size_t header = 0;
  std::size_t data = 0;
  // 0 is f32, 1 is f16, and other values are block types.
  std::int32_t type = 0;
};
// Walks the tensors from the first header, whose offset the caller passes, to the end of the
// bytes. Nothing is checked against the length, so the bytes must come from a valid file.
std::map<std::string, StoredTensor> stored_tensors(const std::string& bytes, std::size_t at) {
  // Names have arbitrary lengths, so a header can start at an unaligned offset; memcpy reads the
  // integer from there without an unaligned access.
  auto get = [&bytes](std::size_t from) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + from, 4);
    return v;
  };
  std::map<std::string, StoredTensor> out;
  while (at < bytes.size()) {
    const std::int32_t dims = get(at), length = get(at + 4), type = get(at + 8);
    std::size_t count = 1;
    for (std::int32_t d = 0; d < dims; ++d)
      count *= static_cast<std::size_t>(get(at + 12 + 4 * static_cast<std::size_t>(d)));
    // The name follows the dimensions: with two of them it starts 20 bytes into the header, and
    // the data follows the name without padding.
    const std::size_t name_at = at + 12 + 4 * static_cast<std::size_t>(dims);
    const std::size_t data = name_at + static_cast<std::size_t>(length);
    out[bytes.substr(name_at, static_cast<std::size_t>(length))] = {at, data, type};
    // Moves on to the next header by the size of the data. A 32 x 32 matrix in q8_0 has 1024
    // values, so 32 blocks of 34 bytes, 1088 in all, where f16 would take 2048.
    at = data + (type == 0 ? count * 4 : type == 1 ? count * 2 : count / 32 * block_bytes(type));
  }
  return out;
}

// Width 32: the matrices' rows are whole blocks.
SmallModel block_model(std::int32_t ftype) {
  // The ftype is the last of eleven 4-byte values, which is why the fault tests patch it at
  // kHyperAt + 40.
  return SmallModel(HyperParameters{51864, 1500, 32, 1, 1, 8, 32, 1, 1, 2, ftype});
}

// The file as a whole and each tensor header number the formats differently: q8_0 is ftype 7 but
// tensor type 8.
struct BlockFormat {
  std::int32_t ftype;  // as a writer is asked for it, without the version
  std::int32_t type;
};
// RefusesEachBlockFault takes the next entry as its wrong type, so neighbours, including the last
// and the first, must differ in type.
constexpr BlockFormat kBlockFormats[] = {
    {2, kTypeQ4_0}, {3, kTypeQ4_1}, {8, kTypeQ5_0}, {9, kTypeQ5_1}, {7, kTypeQ8_0}};

// A quantised file's matrices stay in their blocks, each value within a
// step of what was quantised; the convolutions, biases and positions are
// f32 values.
TEST_F(ModelFileTest, KeepsEachFormatsMatricesInTheirBlocks) {
  const auto f16_path = dir_ / "ggml-f16.bin";
  block_model(1).write(f16_path);
  for (const BlockFormat& format : kBlockFormats) {
    SCOPED_TRACE(block_type_name(format.type));
    const SmallModel model = block_model(format.ftype);
    const auto path = dir_ / "ggml-q.bin";
    model.write(path);
    const auto file = ModelFile::load(path, 2);
    ASSERT_TRUE(file) << file.error();
    // The file states the layout version in the thousands: a model asked for as ftype 9 is written
    // and read as 2009.
    EXPECT_EQ(2000 + format.ftype, file->hyper.ftype);
    int matrices = 0;
    for (const auto& [layout, values] : model.tensors) {
      SCOPED_TRACE(layout.name);
      const Tensor& t = file->tensor(layout.name);
      EXPECT_EQ(layout.shape, t.shape);
      EXPECT_TRUE(t.halves.empty());
      // Tensors kept out of blocks are not quantised, so they must come back exactly, as f32 and
      // with no blocks.
      if (!stored_in_blocks(layout)) {
        EXPECT_EQ(0, t.type);
        EXPECT_TRUE(t.blocks.empty());
        EXPECT_TRUE(std::ranges::equal(values, t.values));
        continue;
      }
      ++matrices;
      EXPECT_EQ(format.type, t.type);
      EXPECT_TRUE(t.values.empty());
      // This has to hold before dequantise runs, which reads as many blocks as the number of
      // values calls for.
      ASSERT_EQ(values.size() / 32 * block_bytes(format.type), t.blocks.size());
      std::vector<float> back(values.size());
      dequantise(t.type, t.blocks.data(), back.data(), static_cast<std::int64_t>(back.size()));
      float widest = 0;
      for (float v : values) widest = std::max(widest, std::abs(v));
      // The widest value of the whole tensor bounds that of each block, so one step serves for all
      // of them. With a widest value of 1 the step is about 0.133 for the q4 formats, 0.065 for q5
      // and 0.0078 for q8_0. q8_0 is tested first because its number would also pass the q5
      // comparison.
      const float step = 2 * widest / (format.type == kTypeQ8_0 ? 255.0f : format.type >= kTypeQ5_0 ? 31.0f : 15.0f);
      for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_LE(std::abs(back[i] - values[i]), step * 1.01f) << "value " << i;
    }
    // The query, key, value and out of each attention, both MLP matrices
    // and the token embedding.
    EXPECT_EQ(4 + 2 + 8 + 2 + 1, matrices);
    // q8_0 is the largest of these formats: 34 bytes for 32 values against 64 in f16, about 53
    // percent. The limit of 60 leaves room for the tensors that are not in blocks.
    EXPECT_LT(std::filesystem::file_size(path), std::filesystem::file_size(f16_path) * 6 / 10);
  }
}

// Each fault of a quantised file, for every format, gives its message.
TEST_F(ModelFileTest, RefusesEachBlockFault) {
  const std::string name = "ggml-x.bin";
  const std::string invalid = "Speech model " + name + " is invalid: ";
  const std::string query = "encoder.blocks.0.attn.query.weight";
  for (std::size_t f = 0; f < std::size(kBlockFormats); ++f) {
    const BlockFormat& format = kBlockFormats[f];
    // The next format in the table, wrapping round, so q8_0 is paired with q4_0.
    const BlockFormat& other = kBlockFormats[(f + 1) % std::size(kBlockFormats)];
    const std::string type_name = block_type_name(format.type);
    const SmallModel good = block_model(format.ftype);
    good.write(dir_ / "good.bin");
    const std::string bytes = read_bytes(dir_ / "good.bin");
    const auto stored = stored_tensors(bytes, good.tensors_at());
    const StoredTensor& q = stored.at(query);
    // The patches below only mean what they say if this tensor really is in blocks.
    ASSERT_EQ(format.type, q.type);
    // Width 4: the matrices stay f16, their rows being no whole blocks.
    const SmallModel narrow(format.ftype);
    narrow.write(dir_ / "narrow.bin");
    const std::string narrow_bytes = read_bytes(dir_ / "narrow.bin");
    // Copied rather than referenced, because the map it comes from is a temporary that ends with
    // this statement.
    const StoredTensor narrow_query = stored_tensors(narrow_bytes, narrow.tensors_at()).at(query);
    ASSERT_EQ(1, narrow_query.type);
    const std::string stated = std::to_string(2000 + format.ftype);

    struct Case {
      std::string what;
      std::string bytes;
      std::string message;
    };
    // Takes the bytes by value, so the caller's string stays valid for the next case.
    auto with = [](std::string b, std::size_t at, std::int32_t value) {
      put_int32(b, at, value);
      return b;
    };
    // The short block keeps one whole block and 5 bytes of the next: 23 bytes of data for q4_0.
    // The other cases change one integer each, either the tensor's type at header + 8 or the
    // file's ftype. An ftype of 7 alone reads as version 0 and 3007 as version 3, while the blocks
    // themselves stay as they were.
    const Case cases[] = {
        {"short block", bytes.substr(0, q.data + block_bytes(format.type) + 5),
         invalid + "file ends inside tensor " + query},
        {"a block type the ftype does not hold", with(bytes, q.header + 8, other.type),
         invalid + "tensor " + query + " is in " + block_type_name(other.type) + " blocks, which a file of ftype " +
             stated + " does not hold"},
        {"blocks in an f16 file", with(read_bytes(dir_ / "good.bin"), SmallModel::kHyperAt + 40, 1),
         invalid + "tensor " + query + " is in " + type_name + " blocks, which a file of ftype 1 does not hold"},
        {"rows that are no whole blocks", with(narrow_bytes, narrow_query.header + 8, format.type),
         invalid + "tensor " + query + " is in " + type_name +
             " blocks but its rows of 4 values are not whole blocks of 32"},
        {"an earlier layout", with(bytes, SmallModel::kHyperAt + 40, format.ftype),
         invalid + "tensor " + query + " is in " + type_name + " blocks of layout version 0, expected 2"},
        {"a later layout", with(bytes, SmallModel::kHyperAt + 40, 3000 + format.ftype),
         invalid + "tensor " + query + " is in " + type_name + " blocks of layout version 3, expected 2"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(type_name + ": " + c.what);
      write_bytes(dir_ / name, c.bytes);
      const auto file = ModelFile::load(dir_ / name);
      ASSERT_FALSE(file);
      EXPECT_EQ(c.message, file.error());
    }
  }
}

// Loading on several threads gives the same values as on one.
TEST_F(ModelFileTest, ThreadsConvertTheSameValues) {
  // One f16 file and one q5_1 file, so that between them values, halves and blocks are all filled
  // and compared.
  for (const SmallModel& model : {SmallModel(1), block_model(9)}) {
    const auto path = dir_ / "ggml-small.bin";
    model.write(path);
    const auto one = ModelFile::load(path, 1);
    const auto four = ModelFile::load(path, 4);
    ASSERT_TRUE(one) << one.error();
    ASSERT_TRUE(four) << four.error();
    for (const auto& [name, tensor] : one->tensors) {
      const Tensor& other = four->tensor(name);
      // Lengths are compared as well, so a tensor kept in a different store by one of the two
      // loads would fail.
      EXPECT_TRUE(std::ranges::equal(tensor.values, other.values)) << name;
      EXPECT_TRUE(std::ranges::equal(tensor.halves, other.halves)) << name;
      EXPECT_TRUE(std::ranges::equal(tensor.blocks, other.blocks)) << name;
    }
  }
}

}  // namespace
}  // namespace tovrin::speech
