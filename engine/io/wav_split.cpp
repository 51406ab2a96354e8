#include "io/wav_split.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "audio/audio.hpp"
#include "audio/wav.hpp"
#include "base/numeric.hpp"
#include "corpus/project.hpp"
#include "corpus/row_file.hpp"
#include "error/error.hpp"

namespace vonel::io {

namespace fs = std::filesystem;
using audio::wav_step;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The piece being written: its file, complete once finished, counts with its row.
class Piece {
 public:
  Piece(corpus::Project& project, std::string bundle_name, std::string relative, const wav::Header& h,
        uint16_t out_bits)
      : bundle_name_(std::move(bundle_name)), file_(project, corpus::ProjectFolder::Recordings, std::move(relative)) {
    if (file_.taken()) throw EngineError::corpus("destination already exists: " + file_.destination().string());
    // Creating the piece's file is the writer's first step, and fails as the writer does.
    if (const std::error_code ec = file_.create()) throw EngineError::wav_decode(os_error_text(ec.value()));
    writer_ = wav_step([&] {
      return std::make_unique<wav::SampleWriter>(file_.temporary(), h.format, out_bits, h.sample_rate, h.channels);
    });
  }

  void write(const unsigned char* bytes, size_t n) { wav_step([&] { writer_->write(bytes, n); }); }

  // Completes the file; its row comes with every other piece's.
  void finish(uint64_t n_frames) {
    wav_step([&] { writer_->finish(); });
    writer_.reset();
    n_frames_ = n_frames;
  }

  int64_t insert_row(corpus::Project& project, uint32_t sample_rate, uint16_t channels) const {
    return project.insert_bundle_row(bundle_name_, file_.relative(), sample_rate, channels, n_frames_,
                                     std::nullopt, std::nullopt, std::nullopt);
  }
  corpus::RowFile& file() { return file_; }

 private:
  std::string bundle_name_;
  corpus::RowFile file_;  // declared before the writer: the writer closes the file before it goes
  std::unique_ptr<wav::SampleWriter> writer_;
  uint64_t n_frames_ = 0;
};

}  // namespace

uint64_t split_chunk_frames(double chunk_seconds, uint32_t sample_rate) {
  const double seconds = chunk_seconds >= 0.1 ? chunk_seconds : 0.1;  // NaN fails the test too
  const uint64_t frames = base::round_to<uint64_t>(seconds * static_cast<double>(sample_rate));
  return frames == 0 ? 1 : frames;
}

std::vector<int64_t> add_bundle_split(corpus::Project& project, std::string_view name_prefix,
                                      const fs::path& source_audio_path, double chunk_seconds) {
  wav::Header h;
  File source = wav_step([&] {
    File f(wav::open_for_reading(source_audio_path));
    h = wav::read_header(f.get());
    return f;
  });
  audio::require_decodable(h);
  // A 24-bit sample in a 32-bit container keeps its three significant (upper) bytes.
  const uint16_t out_bits = h.bits_per_sample;
  const size_t in_width = h.bytes_per_sample, out_width = out_bits / 8u, skip = in_width - out_width;
  const uint64_t chunk = split_chunk_frames(chunk_seconds, h.sample_rate);
  const uint64_t samples_per_piece =
      chunk > UINT64_MAX / h.channels ? UINT64_MAX : chunk * h.channels;
  const std::string file_prefix = corpus::sanitize_filename(name_prefix);

  // The split is one unit: every piece is written under a temporary name, and only then do all
  // rows and all renames go in one transaction. A failure or a kill part way leaves no piece
  // behind, and nothing that blocks a retry.
  std::vector<std::unique_ptr<Piece>> pieces;
  Piece* piece = nullptr;  // the piece being written
  uint64_t in_piece = 0;   // samples written to it
  auto finish_piece = [&] {
    piece->finish(in_piece / h.channels);
    piece = nullptr;
  };

  if (fseeko(source.get(), static_cast<off_t>(h.data_offset), SEEK_SET) != 0)
    throw EngineError::wav_decode(os_error_text(errno));
  // Blocks of about a megabyte: few system calls, and memory that does not grow with the source.
  const size_t block_samples = (size_t{1} << 20) / in_width;
  std::vector<unsigned char> in(block_samples * in_width), out(block_samples * out_width);
  uint64_t left = h.n_samples();
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, block_samples));
    const size_t got_bytes = std::fread(in.data(), 1, want * in_width, source.get());
    const size_t got = got_bytes / in_width;
    const unsigned char* src = in.data();
    if (skip != 0) {
      for (size_t i = 0; i < got; ++i)
        std::memcpy(out.data() + i * out_width, in.data() + i * in_width + skip, out_width);
      src = out.data();
    }
    // Hand the samples out piece by piece; a new piece starts only at a frame boundary.
    for (size_t at = 0; at < got;) {
      if (piece && in_piece == samples_per_piece) finish_piece();
      if (!piece) {
        const uint32_t number = static_cast<uint32_t>(pieces.size()) + 1;
        pieces.push_back(std::make_unique<Piece>(project, fmt::format("{}_{:03}", name_prefix, number),
                                                 fmt::format("signals/original/{}_{:03}.wav", file_prefix, number),
                                                 h, out_bits));
        piece = pieces.back().get();
        in_piece = 0;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(got - at, samples_per_piece - in_piece));
      piece->write(src + at * out_width, take * out_width);
      in_piece += take;
      at += take;
    }
    left -= got;
    if (got < want) {
      if (std::ferror(source.get()))
        throw EngineError::wav_decode(os_error_text(errno ? errno : EIO));
      throw EngineError::corpus("unexpected end of WAV stream");
    }
  }
  if (piece) finish_piece();
  std::vector<corpus::RowFile*> files;
  for (const auto& p : pieces) files.push_back(&p->file());
  return corpus::commit_with_files(project, files, [&] {
    std::vector<int64_t> ids;
    for (const auto& p : pieces) ids.push_back(p->insert_row(project, h.sample_rate, h.channels));
    return ids;
  });
}

}  // namespace vonel::io
