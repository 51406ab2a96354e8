// The sidecar codec below the project: what a refused write leaves on disk, rewrites, the file
// layer's errors, and a dense write inside a caller's transaction.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../corpus_support.hpp"
#include "storage/dense.hpp"
#include "storage/dense_tier.hpp"

namespace {

using corpus_test::error_of;
using corpus_test::read_all;
using corpus_test::TempDir;
using vonel::ErrorKind;
namespace dense = vonel::storage::dense;

// Each writer has to refuse empty input before it opens the target for writing, since opening it
// could already truncate the earlier data.
TEST(DenseCodec, EmptyInputLeavesAnExistingFileUntouched) {
  TempDir dir;
  const auto path = dir / "s.parquet";
  const std::vector<double> samples{1.0, 2.0};
  dense::write_continuous_numeric(path, samples);
  const std::string before = read_all(path);

  const std::vector<double> none;
  const std::vector<std::string> no_labels;
  // Gives the empty views a valid pointer, so that only the zero row or column count makes them
  // empty.
  const double one = 1.0;
  struct Case {
    std::function<void()> write;
    const char* message;
  } cases[] = {
      {[&] { dense::write_continuous_numeric(path, none); }, "write_continuous_numeric: empty input"},
      {[&] { dense::write_continuous_vector(path, dense::MatrixView::row_major(&one, 0, 1)); },
       "write_continuous_vector: empty input"},
      {[&] { dense::write_continuous_vector(path, dense::MatrixView::row_major(&one, 1, 0)); },
       "write_continuous_vector: empty input"},
      {[&] { dense::write_categorical_sampled(path, no_labels); }, "write_categorical_sampled: empty input"},
  };
  for (const Case& c : cases) {
    const vonel::EngineError e = error_of(c.write);
    EXPECT_EQ(e.kind(), ErrorKind::Corpus);
    EXPECT_EQ(e.text(), c.message);
    // Comparing bytes after each case, not once at the end, ties any damage to the writer that did
    // it.
    EXPECT_EQ(read_all(path), before);
  }
  EXPECT_EQ(dense::read_continuous_numeric(path), samples);
}

TEST(DenseCodec, AWriteReplacesTheWholeFile) {
  TempDir dir;
  const auto path = dir / "v.parquet";
  std::vector<double> big(400 * 8, 0.5);
  // 3200 values go in first, so the 2 that follow make a much shorter file. Parquet is read from a
  // footer at the end of the file, so leftover bytes of the old one would mislead the reader.
  dense::write_continuous_vector(path, dense::MatrixView::row_major(big.data(), 400, 8));
  const std::vector<double> small{3.0, 4.0};
  dense::write_continuous_vector(path, dense::MatrixView::row_major(small.data(), 1, 2));
  const dense::Matrix m = dense::read_continuous_vector(path);
  EXPECT_EQ(m.rows, 1u);
  EXPECT_EQ(m.cols, 2u);
  EXPECT_EQ(std::vector<double>(m.values().begin(), m.values().end()), small);
}

// Failures of the file system come out as Io with the errno kept, while a file that opens but has
// the wrong content comes out as Corpus.
TEST(DenseCodec, FileLayerErrors) {
  TempDir dir;
  const vonel::EngineError missing = error_of([&] { dense::read_categorical_sampled(dir / "none.parquet"); });
  EXPECT_EQ(missing.kind(), ErrorKind::Io);
  EXPECT_EQ(missing.os_errno(), ENOENT);

  const std::vector<std::string> labels{"a"};
  // The parent directory is missing too, and the writer reports that rather than creating it.
  const vonel::EngineError no_dir =
      error_of([&] { dense::write_categorical_sampled(dir / "no" / "such.parquet", labels); });
  EXPECT_EQ(no_dir.kind(), ErrorKind::Io);
  EXPECT_EQ(no_dir.os_errno(), ENOENT);

  // A directory is no file to read, as the system says.
  const vonel::EngineError directory = error_of([&] { dense::read_continuous_numeric(dir.path()); });
  EXPECT_EQ(directory.kind(), ErrorKind::Io);
  EXPECT_EQ(directory.os_errno(), EISDIR);

  // A file that is no Parquet file opens, and its reader says what it is not.
  const std::filesystem::path text = dir / "text.parquet";
  { std::ofstream(text) << "not parquet at all"; }
  // The stream above is a temporary that closes at the end of its statement, so the text is on
  // disk before this read.
  const vonel::EngineError not_parquet = error_of([&] { dense::read_continuous_numeric(text); });
  EXPECT_EQ(not_parquet.kind(), ErrorKind::Corpus);
  EXPECT_EQ(not_parquet.text().rfind("parquet error: ", 0), 0u) << not_parquet.text();
}

// Adds nothing to the project fixture; it exists because TEST_F takes the suite's name from the
// class.
class DenseTier : public corpus_test::ProjectWithBundle {};

// The dense write has to work while the caller already holds a transaction open, and leave the
// commit to that caller.
TEST_F(DenseTier, AWriteInsideACallersTransactionCommitsWithIt) {
  const int64_t tier = p().add_tier(vonel::corpus::TierSpec::make(1, "emb", vonel::corpus::TierType::ContinuousVector));
  const std::vector<double> frames{1, 2, 3, 4, 5, 6};
  {
    // The inner block ends the transaction object's life before the checks, so they read committed
    // state.
    vonel::corpus::db::Transaction tx(p().conn());
    vonel::storage::write_continuous_vector(p(), tier, dense::MatrixView::row_major(frames.data(), 3, 2), 100.0);
    tx.commit();
  }
  const auto row = vonel::storage::derived_signal(p(), tier);
  ASSERT_TRUE(row.has_value());
  // Three rows of two columns: the row must record the shape in that order, which the flat values
  // compared at the end would not show if it were swapped.
  EXPECT_EQ(row->n_frames, 3);
  EXPECT_EQ(row->n_dims, 2);
  // Reads by tier, not by path, so the stored row must also lead to the file that was written.
  const dense::Matrix m = vonel::storage::read_continuous_vector(p(), tier);
  EXPECT_EQ(std::vector<double>(m.values().begin(), m.values().end()), frames);
}

}  // namespace
