// Statistics of a distribution's data file: filtered columns, summaries, histograms, point pairs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <memory>

#include <arrow/api.h>
#include <fmt/format.h>
#include <parquet/arrow/reader.h>
#include <parquet/exception.h>

#include "base/numeric.hpp"
#include "base/text.hpp"
#include "error/error.hpp"
#include "refdist/data_file.hpp"
#include "refdist/refdist.hpp"
#include "storage/arrow_status.hpp"
#include "storage/parquet_file.hpp"

namespace vonel::refdist {

EngineError map_arrow_err(const arrow::Status& status) {
  return EngineError::refdist(storage::map_arrow_err(status).text());
}
EngineError map_parquet_err(const arrow::Status& status) {
  return EngineError::refdist(storage::map_parquet_err(status).text());
}
EngineError map_parquet_err(const std::exception& failure) {
  return EngineError::refdist(storage::map_parquet_err(failure).text());
}

namespace {

using base::quoted;

// The first field of the batch with exactly this name, or -1.
int find_column(const arrow::RecordBatch& batch, std::string_view name) {
  const arrow::Schema& schema = *batch.schema();
  for (int i = 0; i < schema.num_fields(); ++i)
    if (schema.field(i)->name() == name) return i;
  return -1;
}

// The cells of a string column as optional texts (views into the batch).
template <class StringArray>
void string_cells(const arrow::Array& array, std::vector<std::optional<std::string_view>>& out) {
  const auto& strings = static_cast<const StringArray&>(array);
  for (int64_t r = 0; r < strings.length(); ++r)
    out.push_back(strings.IsNull(r) ? std::nullopt : std::optional(strings.GetView(r)));
}

// One cell of a numeric column as a 64-bit float; none for a null cell or another type.
std::optional<double> number_at(const arrow::Array& array, int64_t row) {
  if (array.IsNull(row)) return std::nullopt;
  switch (array.type_id()) {
    case arrow::Type::DOUBLE: return static_cast<const arrow::DoubleArray&>(array).Value(row);
    case arrow::Type::FLOAT: return static_cast<double>(static_cast<const arrow::FloatArray&>(array).Value(row));
    case arrow::Type::INT64: return static_cast<double>(static_cast<const arrow::Int64Array&>(array).Value(row));
    case arrow::Type::INT32: return static_cast<double>(static_cast<const arrow::Int32Array&>(array).Value(row));
    default: return std::nullopt;
  }
}

// Reads the data file's record batches in file order, handing each to `visit`.
template <class Visit>
void each_batch(const fs::path& path, Visit&& visit) {
  std::unique_ptr<parquet::arrow::FileReader> reader;
  try {
    reader = storage::open_parquet(path);
  } catch (const EngineError& e) {
    if (e.kind() == ErrorKind::Io) throw EngineError::refdist(fmt::format("cannot open {}: {}", path.string(), e.text()));
    throw EngineError::refdist(e.text());  // "parquet error: ..."
  }
  std::unique_ptr<arrow::RecordBatchReader> batches;
  try {
    arrow::Result<std::unique_ptr<arrow::RecordBatchReader>> opened = reader->GetRecordBatchReader();
    if (!opened.ok()) throw map_parquet_err(opened.status());
    batches = std::move(opened).ValueUnsafe();
  } catch (const parquet::ParquetException& e) {
    throw map_parquet_err(e);
  }
  for (;;) {
    std::shared_ptr<arrow::RecordBatch> batch;
    try {
      if (arrow::Status s = batches->ReadNext(&batch); !s.ok()) throw map_arrow_err(s);
    } catch (const parquet::ParquetException& e) {
      throw map_arrow_err(arrow::Status::IOError(e.what()));
    }
    if (!batch) break;
    visit(*batch);
  }
}

}  // namespace

std::optional<fs::path> RefDist::data_path() const {
  if (!manifest.schema.data_file) return std::nullopt;
  return dir / *manifest.schema.data_file;  // an absolute name replaces dir
}

std::vector<double> RefDist::column_f64(std::string_view column, const Filter& filter) const {
  const std::optional<fs::path> path = data_path();
  if (!path) throw EngineError::refdist("distribution has no data file");
  std::vector<double> values;
  std::vector<std::vector<std::optional<std::string_view>>> filter_cells(filter.size());
  each_batch(*path, [&](const arrow::RecordBatch& batch) {
    const int value_index = find_column(batch, column);
    if (value_index < 0)
      throw EngineError::refdist(fmt::format("no column {} in {}", quoted(column), path->string()));
    for (size_t f = 0; f < filter.size(); ++f) {
      const int index = find_column(batch, filter[f].first);
      if (index < 0) throw EngineError::refdist(fmt::format("no filter column {}", quoted(filter[f].first)));
      const arrow::Array& cells = *batch.column(index);
      filter_cells[f].clear();
      if (cells.type_id() == arrow::Type::STRING)
        string_cells<arrow::StringArray>(cells, filter_cells[f]);
      else if (cells.type_id() == arrow::Type::LARGE_STRING)
        string_cells<arrow::LargeStringArray>(cells, filter_cells[f]);
      else
        throw EngineError::refdist(fmt::format("filter column {} is not a string", quoted(filter[f].first)));
    }
    const arrow::Array& value_cells = *batch.column(value_index);
    for (int64_t row = 0; row < batch.num_rows(); ++row) {
      bool kept = true;
      for (size_t f = 0; f < filter.size() && kept; ++f) {
        const std::optional<std::string_view>& cell = filter_cells[f][static_cast<size_t>(row)];
        kept = cell && ascii_equal_ignore_case(*cell, filter[f].second);
      }
      if (!kept) continue;
      const std::optional<double> v = number_at(value_cells, row);
      if (!v) throw EngineError::refdist(fmt::format("column {} is not numeric", quoted(column)));
      values.push_back(*v);
    }
  });
  return values;
}

Summary RefDist::summary(std::string_view parameter, const Filter& filter) const {
  if (manifest.measure.kind != MeasureKind::SummaryNormativeRange) {
    const std::vector<double> samples = column_f64(parameter, filter);
    std::optional<Summary> s = Summary::from_samples(samples);
    if (!s) throw EngineError::refdist(fmt::format("no values for {} in {}", quoted(parameter), quoted(manifest.id)));
    return *s;
  }
  // A normal model of the published statistics: the mean of the "mean" rows, the mean of the
  // "sd" rows (0 without any), the percentiles at their z-scores.
  auto rows_of = [&](const char* stat) {
    Filter with_stat = filter;
    with_stat.emplace_back("stat", stat);
    return column_f64(parameter, with_stat);
  };
  auto mean_of = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
  };
  const std::vector<double> means = rows_of("mean");
  if (means.empty())
    throw EngineError::refdist(fmt::format("normative distribution {} has no `mean` row for {}", quoted(manifest.id),
                                           quoted(parameter)));
  const double m = mean_of(means);
  const std::vector<double> sds = rows_of("sd");
  const double s = sds.empty() ? 0.0 : mean_of(sds);
  Summary out;
  out.n = manifest.population.n_speakers.value_or(0);
  out.mean = m;
  out.sd = s;
  out.min = m - (s + s);
  out.p5 = m - 1.6449 * s;
  out.p25 = m - 0.6745 * s;
  out.p50 = m;
  out.p75 = m + 0.6745 * s;
  out.p95 = m + 1.6449 * s;
  out.max = m + (s + s);
  return out;
}

Histogram RefDist::histogram(std::string_view parameter, size_t bins, const Filter& filter) const {
  if (manifest.measure.kind == MeasureKind::SummaryNormativeRange)
    throw EngineError::refdist("cannot histogram a summary_normative_range distribution (no raw samples)");
  const std::vector<double> samples = column_f64(parameter, filter);
  std::optional<Histogram> h = Histogram::from_samples(samples, bins);
  if (!h) throw EngineError::refdist(fmt::format("no samples for {} in {}", quoted(parameter), quoted(manifest.id)));
  return *std::move(h);
}

std::vector<std::pair<double, double>> RefDist::points2d(std::string_view x_parameter, std::string_view y_parameter,
                                                         const Filter& filter) const {
  const std::vector<double> xs = column_f64(x_parameter, filter);
  const std::vector<double> ys = column_f64(y_parameter, filter);
  if (xs.size() != ys.size())
    throw EngineError::refdist(
        fmt::format("column length mismatch reading 2-D points ({} vs {})", xs.size(), ys.size()));
  std::vector<std::pair<double, double>> points;
  points.reserve(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) points.emplace_back(xs[i], ys[i]);
  return points;
}

namespace {

// The samples that `keep` accepts, in order.
template <class Keep>
std::vector<double> samples_where(std::span<const double> samples, Keep keep) {
  std::vector<double> out;
  out.reserve(samples.size());
  for (double x : samples)
    if (keep(x)) out.push_back(x);
  return out;
}

// A NaN is a missing measurement, not a value of the measure: summaries leave it out.
std::vector<double> without_nan(std::span<const double> samples) {
  return samples_where(samples, [](double x) { return !std::isnan(x); });
}

// Equal-width bins span a finite range: neither a NaN nor an infinity has a bin to go to.
std::vector<double> finite(std::span<const double> samples) {
  return samples_where(samples, [](double x) { return std::isfinite(x); });
}

// Sorts samples that hold no NaN ascending. Large lists go through a least-significant-digit
// radix sort on the bit patterns, mapped so that they order as the values do (negative values
// have every bit flipped, others only the sign bit): six passes of 11 bits, each a stable
// scatter, which beats comparison sorting from a few thousand samples on.
void sort_ascending(std::vector<double>& x) {
  constexpr size_t kSmall = 4096;
  if (x.size() < kSmall) {
    std::sort(x.begin(), x.end());
    return;
  }
  constexpr int kBits = 11, kPasses = 6;
  constexpr size_t kBuckets = size_t{1} << kBits;
  std::vector<uint64_t> keys(x.size()), spare(x.size());
  std::vector<size_t> counts(kPasses * kBuckets, 0);
  for (size_t i = 0; i < x.size(); ++i) {
    uint64_t bits;
    std::memcpy(&bits, &x[i], sizeof bits);
    bits ^= (bits >> 63) ? ~uint64_t{0} : (uint64_t{1} << 63);
    keys[i] = bits;
    for (int p = 0; p < kPasses; ++p) ++counts[p * kBuckets + ((bits >> (p * kBits)) & (kBuckets - 1))];
  }
  for (int p = 0; p < kPasses; ++p) {
    size_t* c = &counts[p * kBuckets];
    if (*std::max_element(c, c + kBuckets) == x.size()) continue;  // one digit for all: nothing moves
    size_t start = 0;
    for (size_t b = 0; b < kBuckets; ++b) start += std::exchange(c[b], start);
    for (uint64_t k : keys) spare[c[(k >> (p * kBits)) & (kBuckets - 1)]++] = k;
    keys.swap(spare);
  }
  for (size_t i = 0; i < x.size(); ++i) {
    uint64_t bits = keys[i];
    bits ^= (bits >> 63) ? (uint64_t{1} << 63) : ~uint64_t{0};
    std::memcpy(&x[i], &bits, sizeof bits);
  }
}

}  // namespace

std::optional<Summary> Summary::from_samples(std::span<const double> samples) {
  std::vector<double> x = without_nan(samples);
  const size_t n = x.size();
  if (n == 0) return std::nullopt;
  sort_ascending(x);
  double sum = 0;
  for (double v : x) sum += v;
  Summary s;
  s.n = n;
  s.mean = sum / static_cast<double>(n);
  if (n == 1) {
    s.sd = 0;
    s.min = s.p5 = s.p25 = s.p50 = s.p75 = s.p95 = s.max = x[0];
    return s;
  }
  double squares = 0;
  for (double v : x) {
    const double d = v - s.mean;
    squares += d * d;
  }
  s.sd = std::sqrt(squares / static_cast<double>(n - 1));
  auto percentile = [&](double q) {
    const double p = static_cast<double>(n - 1) * q;
    const double lo = std::floor(p), hi = std::ceil(p);
    const size_t l = static_cast<size_t>(lo), h = static_cast<size_t>(hi);
    if (l == h) return x[l];
    const double f = p - lo;
    return (1 - f) * x[l] + f * x[h];
  };
  s.min = x[0];
  s.p5 = percentile(0.05);
  s.p25 = percentile(0.25);
  s.p50 = percentile(0.5);
  s.p75 = percentile(0.75);
  s.p95 = percentile(0.95);
  s.max = x[n - 1];
  return s;
}

std::optional<Histogram> Histogram::from_samples(std::span<const double> samples, size_t bins) {
  const std::vector<double> x = finite(samples);
  if (x.empty() || bins == 0) return std::nullopt;
  double min = INFINITY, max = -INFINITY;
  for (double v : x) {
    min = std::min(min, v);
    max = std::max(max, v);
  }
  Histogram h;
  if (std::fabs(max - min) < 2.220446049250313e-16) {
    h.edges = {min - 0.5, min + 0.5};
    h.counts = {x.size()};
    return h;
  }
  // The result holds bins + 1 edges and bins counts: a count taken from a parameter is bounded
  // before anything grows (bins + 1 may even wrap to 0).
  if (bins > kMaxBins)
    throw EngineError::refdist(fmt::format("histogram: {} bins exceed the limit of {}", bins, kMaxBins));
  h.edges.reserve(bins + 1);
  h.counts.reserve(bins);
  const double width = (max - min) / static_cast<double>(bins);
  for (size_t i = 0; i <= bins; ++i) h.edges.push_back(min + static_cast<double>(i) * width);
  h.counts.assign(bins, 0);
  for (double v : x) {
    const double q = (v - min) / width;
    const size_t bin = q > 0 ? base::saturating_cast<size_t>(q) : 0;
    ++h.counts[std::min(bin, bins - 1)];
  }
  return h;
}

}  // namespace vonel::refdist
