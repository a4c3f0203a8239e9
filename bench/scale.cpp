// One compiled pattern shared by 1, 2, 4 and 8 threads filtering the same
// text: each thread takes blocks of whole lines in turn, and the blocks'
// outputs are put back in order, which must equal one thread's output.
// Through the one-call operation and through the per-match public calls.
//   scale TEXT_FILE PATTERN MASK [BLOCK_BYTES [one|per]]   (a benchmark, not a test)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "varnek.h"

namespace {

struct Block {
  const char *begin, *end;
  std::string out;
};

// Every line of a block through pat_replace_all, into a buffer that grows.
void one_call(const PatNode *p, const char *mask, Block &b) {
  std::vector<char> buf(1 << 16);
  for (const char *line = b.begin; line < b.end;) {
    const char *nl = static_cast<const char *>(std::memchr(line, '\n', static_cast<size_t>(b.end - line)));
    const char *stop = nl != nullptr ? nl : b.end;
    PatReplaceAll all;
    pat_replace_all_begin(&all, p, mask, line, static_cast<size_t>(stop - line), 1);
    for (;;) {
      if (all.need > buf.size()) buf.resize(all.need);
      size_t n = 0;
      const int16_t st = pat_replace_all(&all, buf.data(), buf.size(), &n);
      b.out.append(buf.data(), n);
      if (st != PAT_FULL) break;
    }
    pat_replace_all_end(&all);
    b.out += '\n';
    line = stop + 1;
  }
}

// The same with pat_search_len, pat_replace_len and heap_free per match.
void per_match(const PatNode *p, const char *mask, Block &b) {
  for (const char *line = b.begin; line < b.end;) {
    const char *nl = static_cast<const char *>(std::memchr(line, '\n', static_cast<size_t>(b.end - line)));
    const char *stop = nl != nullptr ? nl : b.end;
    const char *pos = line;
    for (int bol = 1; pos < stop; bol = 0) {
      PatMatch m;
      if (pat_search_len(p, pos, static_cast<size_t>(stop - pos), bol, &m) != PAT_OK) break;
      char *rep = nullptr;
      size_t len = 0;
      if (pat_replace_len(mask, m, &rep, &len) != PAT_OK) break;
      b.out.append(pos, m.start[0]);
      b.out.append(rep, len);
      heap_free(rep);
      pos = m.end[0];
      if (m.end[0] == m.start[0] && pos < stop) b.out += *pos++;
    }
    b.out.append(pos, stop);
    b.out += '\n';
    line = stop + 1;
  }
}

using Work = void (*)(const PatNode *, const char *, Block &);

// Seconds for `threads` threads to do every block, taking the next one free.
double run(Work work, const PatNode *p, const char *mask, std::vector<Block> &blocks, int threads) {
  for (Block &b : blocks) {
    b.out.clear();
    b.out.reserve(static_cast<size_t>(b.end - b.begin) + 4096);
  }
  std::atomic<size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < blocks.size();) work(p, mask, blocks[i]);
    });
  for (std::thread &t : pool) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string joined(const std::vector<Block> &blocks) {
  std::string all;
  for (const Block &b : blocks) all += b.out;
  return all;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: scale TEXT_FILE PATTERN MASK [BLOCK_BYTES [one|per]]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const size_t block = argc > 4 ? std::stoul(argv[4]) : size_t{1} << 20;
  std::vector<Block> blocks;
  for (size_t at = 0; at < text.size();) {
    size_t end = at + block < text.size() ? text.find('\n', at + block) : std::string::npos;
    end = end == std::string::npos ? text.size() : end + 1;
    blocks.push_back({text.data() + at, text.data() + end, {}});
    at = end;
  }
  PatNode *p = nullptr;
  const char *errpos = nullptr;
  if (pat_compile(argv[2], &p, &errpos) != PAT_OK) {
    std::fprintf(stderr, "scale: the pattern does not compile\n");
    return 2;
  }
  std::printf("| path | threads | seconds | MB/s | speed-up | output |\n|---|---|---|---|---|---|\n");
  const struct {
    const char *name;
    Work work;
  } paths[] = {{"one call", one_call}, {"per match", per_match}};
  std::string reference;
  const std::string only = argc > 5 ? argv[5] : "";
  for (const auto &path : paths) {
    if (!only.empty() && std::strncmp(path.name, only.c_str(), only.size()) != 0) continue;
    double one = 0;
    for (int threads : {1, 2, 4, 8}) {
      double best = 1e9;
      for (int rep = 0; rep < 3; ++rep) best = std::min(best, run(path.work, p, argv[3], blocks, threads));
      if (threads == 1) one = best;
      const std::string out = joined(blocks);
      if (reference.empty()) reference = out;
      std::printf("| %s | %d | %.3f | %.0f | %.2f | %s |\n", path.name, threads, best,
                  static_cast<double>(text.size()) / best / 1e6, one / best, out == reference ? "same" : "DIFFERS");
    }
  }
  pat_free(&p);
  return 0;
}
