// SynLZ against LZ4 at its default level, on the component text of answer-shaped datasets
// (about 1 KB, 64 KB and 4 MB) and on 4 MB of random bytes. Speeds are MB/s of plain data
// in both directions; the "ratio" counter is compressed size / plain size.
//
// The component text is synthesised here in the shape the dataset writer produces: the
// dataset's property lines, the data packet as indented rows of 64 upper-case hex digits,
// then one field object per column, CR LF line ends.
//
// One input compressed over and over lets the branch predictor learn its sequence of
// items, which flatters a branchy loop (a 64 KB text runs about twice as fast as on text
// never seen). The "set" inputs therefore rotate through distinct texts of one size
// (256 of about 1 KB, 8 of about 64 KB), closer to a server that packs each answer once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "wire/synlz/synlz.h"
#include "wire/synlz/synlz_pack.h"

#ifdef TOLVA_HAVE_LZ4
#include <lz4.h>
#endif

namespace tolva {
namespace {

enum class Input { kText1K, kText64K, kText4M, kRandom4M, kText1KSet, kText64KSet };

struct Column {
  const char* name;
  const char* origin;
  const char* field_class;
  int size;  // 0: no Size line
};

const Column kColumns[] = {
    {"hn", "patient.hn", "TStringField", 9},
    {"vn", "ovst.vn", "TStringField", 13},
    {"vstdate", "ovst.vstdate", "TDateField", 0},
    {"pname", "patient.pname", "TStringField", 25},
    {"fname", "patient.fname", "TStringField", 100},
    {"lname", "patient.lname", "TStringField", 100},
    {"cid", "patient.cid", "TStringField", 13},
    {"icd10", "ovstdiag.icd10", "TStringField", 7},
    {"qty", "opitemrece.qty", "TIntegerField", 0},
    {"hospcode", "", "TStringField", 5},
};

// Thai names in TIS-620, as the hospital database holds them.
const char* const kThaiNames[] = {"\xCA\xC1\xAA\xD2\xC2", "\xB9\xD4\xC0\xD2", "\xBA\xD8\xAD",
                                  "\xCA\xD8\xC3\xD0\xAA\xD1\xC2", "\xE1\xCA\xA7\xB8\xC3\xC3\xC1"};
const char* const kTitles[] = {"\xB9\xD2\xC2", "\xB9\xD2\xA7", "\xB9\xD2\xA7\xCA\xD2\xC7"};
const char* const kDiagnoses[] = {"J069", "I10", "E119", "K297", "M545", "Z000"};

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> 8 * k));
}

void PutString(std::vector<std::uint8_t>& out, const std::string& s) {
  out.push_back(static_cast<std::uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// A packet-like byte pattern: a header with the signature, column descriptors, then rows of
// a status byte, null bits and length-prefixed values.
std::vector<std::uint8_t> PacketLike(std::size_t rows, std::mt19937& rng) {
  std::vector<std::uint8_t> p;
  PutU32(p, 0xBDE01996);
  PutU32(p, 3);
  PutU32(p, static_cast<std::uint32_t>(std::size(kColumns)));
  for (const Column& c : kColumns) {
    PutString(p, c.name);
    PutU32(p, c.size > 0 ? 0x00490000u | static_cast<std::uint32_t>(c.size) : 0x00040004u);
  }
  for (std::size_t r = 0; r < rows; ++r) {
    p.push_back(0);  // row status
    p.push_back(0);  // null bits
    p.push_back(0);
    PutString(p, std::to_string(100000 + rng() % 900000).substr(0, 6) + "000");
    PutString(p, "6601" + std::to_string(10000000 + rng() % 90000000) + "1");
    PutU32(p, 738000 + rng() % 400);
    PutString(p, kTitles[rng() % std::size(kTitles)]);
    PutString(p, kThaiNames[rng() % std::size(kThaiNames)]);
    PutString(p, kThaiNames[rng() % std::size(kThaiNames)]);
    PutString(p, "3" + std::to_string(100000000000ull + rng() % 899999999999ull));
    PutString(p, kDiagnoses[rng() % std::size(kDiagnoses)]);
    PutU32(p, rng() % 30);
    PutString(p, "10714");
  }
  return p;
}

std::string ComponentText(std::size_t target, unsigned seed = 42) {
  std::mt19937 rng(seed);
  // The text without rows is about 1.4 KB; each row adds about 84 packet bytes, shown as
  // about 169 characters of hex and line ends.
  const std::size_t rows = target > 1600 ? (target - 1400) / 169 : 1;
  std::vector<std::uint8_t> data = PacketLike(rows, rng);
  std::vector<std::uint8_t> value;
  PutU32(value, static_cast<std::uint32_t>(data.size()));
  value.insert(value.end(), data.begin(), data.end());

  std::string t = "object TClientDataSet\r\n  Active = True\r\n  Aggregates = <>\r\n"
                  "  Params = <>\r\n  Data = {";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i % 32 == 0) t += "\r\n    ";
    t += "0123456789ABCDEF"[value[i] >> 4];
    t += "0123456789ABCDEF"[value[i] & 15];
  }
  t += "}\r\n";
  for (const Column& c : kColumns) {
    t += std::string("  object ") + c.field_class + "\r\n    FieldName = '" + c.name + "'\r\n";
    if (*c.origin) t += std::string("    Origin = '") + c.origin + "'\r\n";
    if (c.size > 0 && c.size != 20) t += "    Size = " + std::to_string(c.size) + "\r\n";
    t += "  end\r\n";
  }
  t += "end\r\n";
  return t;
}

// The texts of an input: one, or a set of distinct texts of about the same size. Set sizes
// are powers of two so that the benchmarks step through them with a mask.
const std::vector<std::string>& Texts(Input input) {
  static std::map<Input, std::vector<std::string>> cache;
  auto [it, added] = cache.try_emplace(input);
  if (added) {
    std::vector<std::string>& texts = it->second;
    switch (input) {
      case Input::kText1K:
        texts = {ComponentText(1 << 10)};
        break;
      case Input::kText64K:
        texts = {ComponentText(64 << 10)};
        break;
      case Input::kText4M:
        texts = {ComponentText(4 << 20)};
        break;
      case Input::kRandom4M: {
        std::mt19937_64 rng(7);
        texts.emplace_back(4 << 20, '\0');
        for (auto& c : texts[0]) c = static_cast<char>(rng());
        break;
      }
      case Input::kText1KSet:
        for (unsigned seed = 0; seed < 256; ++seed) texts.push_back(ComponentText(1 << 10, seed));
        break;
      case Input::kText64KSet:
        for (unsigned seed = 0; seed < 8; ++seed) texts.push_back(ComponentText(64 << 10, seed));
        break;
    }
  }
  return it->second;
}

std::size_t TotalSize(const std::vector<std::string>& texts) {
  std::size_t total = 0;
  for (const std::string& t : texts) total += t.size();
  return total;
}

std::span<const std::uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Counters per plain byte over the whole set, whatever the number of iterations.
void Report(benchmark::State& state, const std::vector<std::string>& texts, std::size_t packed) {
  const std::size_t plain = TotalSize(texts);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain / texts.size()));
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(plain);
  state.counters["plain_bytes"] = static_cast<double>(plain / texts.size());
}

void BM_SynLZCompress(benchmark::State& state, Input input) {
  const std::vector<std::string>& texts = Texts(input);
  std::size_t packed = 0;
  for (const std::string& t : texts) {
    std::vector<std::uint8_t> stream(SynLZCompressBound(t.size()));
    packed += SynLZCompress(Span(t), stream);
  }
  std::vector<std::uint8_t> stream(SynLZCompressBound(TotalSize(texts)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SynLZCompress(Span(texts[i]), stream));
    benchmark::DoNotOptimize(stream.data());
    i = (i + 1) & (texts.size() - 1);
  }
  Report(state, texts, packed);
}

void BM_SynLZDecompress(benchmark::State& state, Input input) {
  const std::vector<std::string>& texts = Texts(input);
  std::vector<std::vector<std::uint8_t>> streams;
  std::size_t packed = 0;
  for (const std::string& t : texts) {
    std::vector<std::uint8_t> stream(SynLZCompressBound(t.size()));
    stream.resize(SynLZCompress(Span(t), stream));
    packed += stream.size();
    streams.push_back(std::move(stream));
  }
  std::vector<std::uint8_t> out(TotalSize(texts));
  std::size_t i = 0;
  for (auto _ : state) {
    if (SynLZDecompress(streams[i], out) != SynLZStatus::kOk) state.SkipWithError("corrupt");
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) & (texts.size() - 1);
  }
  Report(state, texts, packed);
}

// The whole envelope: both checksums, the copy into the result string.
void BM_SynLZPackText(benchmark::State& state, Input input) {
  const std::vector<std::string>& texts = Texts(input);
  std::string data;
  std::string result;
  std::size_t packed = 0;
  for (const std::string& t : texts) {
    data = t;
    SynLZPackText(data, true, result);
    packed += data.size();
  }
  std::size_t i = 0;
  for (auto _ : state) {
    data = texts[i];
    SynLZPackText(data, true, result);
    benchmark::DoNotOptimize(data.data());
    i = (i + 1) & (texts.size() - 1);
  }
  Report(state, texts, packed);
}

#ifdef TOLVA_HAVE_LZ4
int LZ4Bound(const std::string& t) { return LZ4_compressBound(static_cast<int>(t.size())); }

void BM_LZ4Compress(benchmark::State& state, Input input) {
  const std::vector<std::string>& texts = Texts(input);
  std::size_t packed = 0;
  std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(
      static_cast<int>(TotalSize(texts)))));
  for (const std::string& t : texts) {
    packed += static_cast<std::size_t>(LZ4_compress_default(
        t.data(), out.data(), static_cast<int>(t.size()), LZ4Bound(t)));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i];
    benchmark::DoNotOptimize(LZ4_compress_default(t.data(), out.data(),
                                                  static_cast<int>(t.size()), LZ4Bound(t)));
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) & (texts.size() - 1);
  }
  Report(state, texts, packed);
}

void BM_LZ4Decompress(benchmark::State& state, Input input) {
  const std::vector<std::string>& texts = Texts(input);
  std::vector<std::vector<char>> streams;
  std::size_t packed = 0;
  for (const std::string& t : texts) {
    std::vector<char> stream(static_cast<std::size_t>(LZ4Bound(t)));
    stream.resize(static_cast<std::size_t>(LZ4_compress_default(
        t.data(), stream.data(), static_cast<int>(t.size()), LZ4Bound(t))));
    packed += stream.size();
    streams.push_back(std::move(stream));
  }
  std::vector<char> out(TotalSize(texts));
  std::size_t i = 0;
  for (auto _ : state) {
    const int n = LZ4_decompress_safe(streams[i].data(), out.data(),
                                      static_cast<int>(streams[i].size()),
                                      static_cast<int>(out.size()));
    if (n != static_cast<int>(texts[i].size())) state.SkipWithError("corrupt");
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) & (texts.size() - 1);
  }
  Report(state, texts, packed);
}
#endif

void Register(const char* name, void (*fn)(benchmark::State&, Input)) {
  const std::pair<const char*, Input> inputs[] = {{"text_1K", Input::kText1K},
                                                  {"text_64K", Input::kText64K},
                                                  {"text_4M", Input::kText4M},
                                                  {"random_4M", Input::kRandom4M},
                                                  {"text_1K_set", Input::kText1KSet},
                                                  {"text_64K_set", Input::kText64KSet}};
  for (const auto& [label, input] : inputs) {
    benchmark::RegisterBenchmark((std::string(name) + "/" + label).c_str(), fn, input);
  }
}

}  // namespace
}  // namespace tolva

int main(int argc, char** argv) {
  using namespace tolva;
  Register("SynLZCompress", BM_SynLZCompress);
#ifdef TOLVA_HAVE_LZ4
  Register("LZ4Compress", BM_LZ4Compress);
#endif
  Register("SynLZDecompress", BM_SynLZDecompress);
#ifdef TOLVA_HAVE_LZ4
  Register("LZ4Decompress", BM_LZ4Decompress);
#endif
  Register("SynLZPackText", BM_SynLZPackText);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
