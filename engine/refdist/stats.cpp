// Statistics of a distribution's data file: filtered columns, summaries, histograms, point pairs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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

// Whether each cell of a string column is not null and equals `value` (ASCII case folded), one
// byte per row added to `match` (which holds the earlier filters' verdicts, or ones).
template <class StringArray>
void match_strings(const arrow::Array& array, std::string_view value, std::vector<uint8_t>& match) {
  const auto& strings = static_cast<const StringArray&>(array);
  for (int64_t r = 0; r < strings.length(); ++r)
    match[static_cast<size_t>(r)] &= !strings.IsNull(r) && ascii_equal_ignore_case(strings.GetView(r), value);
}

// The same for a column read as a dictionary of strings: each distinct text is compared once.
void match_dictionary(const arrow::DictionaryArray& array, std::string_view value, std::vector<uint8_t>& match) {
  const auto& texts = static_cast<const arrow::StringArray&>(*array.dictionary());
  std::vector<uint8_t> text_matches(static_cast<size_t>(texts.length()));
  for (int64_t i = 0; i < texts.length(); ++i)
    text_matches[static_cast<size_t>(i)] = !texts.IsNull(i) && ascii_equal_ignore_case(texts.GetView(i), value);
  for (int64_t r = 0; r < array.length(); ++r)
    match[static_cast<size_t>(r)] &= !array.IsNull(r) && text_matches[static_cast<size_t>(array.GetValueIndex(r))];
}

// The kept rows of a numeric column as 64-bit floats, appended to `out`; false when a kept cell
// is null or the column is of another type.
template <class NumberArray>
bool append_kept(const arrow::Array& array, const std::vector<uint8_t>& kept, std::vector<double>& out) {
  const auto& numbers = static_cast<const NumberArray&>(array);
  const bool has_nulls = numbers.null_count() != 0;
  for (int64_t r = 0; r < numbers.length(); ++r) {
    if (!kept[static_cast<size_t>(r)]) continue;
    if (has_nulls && numbers.IsNull(r)) return false;
    out.push_back(static_cast<double>(numbers.Value(r)));
  }
  return true;
}

bool append_kept_numbers(const arrow::Array& array, const std::vector<uint8_t>& kept, std::vector<double>& out) {
  switch (array.type_id()) {
    case arrow::Type::DOUBLE: return append_kept<arrow::DoubleArray>(array, kept, out);
    case arrow::Type::FLOAT: return append_kept<arrow::FloatArray>(array, kept, out);
    case arrow::Type::INT64: return append_kept<arrow::Int64Array>(array, kept, out);
    case arrow::Type::INT32: return append_kept<arrow::Int32Array>(array, kept, out);
    default: return std::find(kept.begin(), kept.end(), uint8_t{1}) == kept.end();
  }
}

// Reads the data file's record batches in file order, handing each to `visit`.
// The columns named in `dictionary_columns` that the file stores as plain strings come as
// dictionaries (as_dictionary says which).
template <class Visit>
void each_batch(const fs::path& path, std::span<const std::string_view> dictionary_columns,
                std::vector<bool>& as_dictionary, Visit&& visit) {
  std::unique_ptr<parquet::arrow::FileReader> reader;
  try {
    reader = storage::open_parquet(path, dictionary_columns, as_dictionary);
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
  std::vector<std::string_view> filter_columns;
  for (const auto& [name, value] : filter) filter_columns.push_back(name);
  std::vector<bool> as_dictionary;
  std::vector<uint8_t> kept;
  each_batch(*path, filter_columns, as_dictionary, [&](const arrow::RecordBatch& batch) {
    const int value_index = find_column(batch, column);
    if (value_index < 0)
      throw EngineError::refdist(fmt::format("no column {} in {}", quoted(column), path->string()));
    kept.assign(static_cast<size_t>(batch.num_rows()), 1);
    for (size_t f = 0; f < filter.size(); ++f) {
      const int index = find_column(batch, filter[f].first);
      if (index < 0) throw EngineError::refdist(fmt::format("no filter column {}", quoted(filter[f].first)));
      const arrow::Array& cells = *batch.column(index);
      const std::string_view value = filter[f].second;
      if (cells.type_id() == arrow::Type::STRING)
        match_strings<arrow::StringArray>(cells, value, kept);
      else if (cells.type_id() == arrow::Type::LARGE_STRING)
        match_strings<arrow::LargeStringArray>(cells, value, kept);
      else if (as_dictionary[f] && cells.type_id() == arrow::Type::DICTIONARY &&
               static_cast<const arrow::DictionaryArray&>(cells).dictionary()->type_id() == arrow::Type::STRING)
        match_dictionary(static_cast<const arrow::DictionaryArray&>(cells), value, kept);
      else
        throw EngineError::refdist(fmt::format("filter column {} is not a string", quoted(filter[f].first)));
    }
    if (!append_kept_numbers(*batch.column(value_index), kept, values))
      throw EngineError::refdist(fmt::format("column {} is not numeric", quoted(column)));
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

// A 64-bit float's bit pattern mapped so that the patterns order as the values do (negative
// values have every bit flipped, others only the sign bit; -0 comes before 0), and back.
uint64_t order_key(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits ^ ((bits >> 63) ? ~uint64_t{0} : (uint64_t{1} << 63));
}
double from_order_key(uint64_t key) {
  const uint64_t bits = key ^ ((key >> 63) ? (uint64_t{1} << 63) : ~uint64_t{0});
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Sorts samples that hold no NaN ascending. A short list goes through a comparison sort. A long
// one is scattered into equal-width buckets of value between its least and greatest sample
// (about four samples to a bucket where they spread evenly; the bucket of a value never
// decreases as the value grows), and each bucket is sorted alone by the samples' order keys:
// by insertion when small, otherwise by comparison.
void sort_ascending(std::vector<double>& x) {
  constexpr size_t kSmall = 4096, kInsertion = 32;
  const size_t n = x.size();
  if (n < kSmall) {
    std::sort(x.begin(), x.end());
    return;
  }
  const auto [lowest, highest] = std::minmax_element(x.begin(), x.end());
  const double low = *lowest, range = *highest - low;
  std::vector<uint64_t> keys(n);
  if (!(range > 0.0) || !std::isfinite(range)) {
    for (size_t i = 0; i < n; ++i) keys[i] = order_key(x[i]);
    std::sort(keys.begin(), keys.end());
  } else {
    const size_t n_buckets = n / 4;
    const double scale = static_cast<double>(n_buckets) / range;
    const auto bucket_of = [&](double v) {
      return std::min(base::saturating_cast<size_t>((v - low) * scale), n_buckets - 1);
    };
    std::vector<size_t> start(n_buckets + 1, 0);
    for (double v : x) ++start[bucket_of(v) + 1];
    for (size_t b = 0; b < n_buckets; ++b) start[b + 1] += start[b];
    {
      std::vector<size_t> fill(start.begin(), start.end() - 1);
      for (double v : x) keys[fill[bucket_of(v)]++] = order_key(v);
    }
    for (size_t b = 0; b < n_buckets; ++b) {
      uint64_t* k = keys.data() + start[b];
      const size_t m = start[b + 1] - start[b];
      if (m > kInsertion) {
        std::sort(k, k + m);
        continue;
      }
      for (size_t i = 1; i < m; ++i) {
        const uint64_t key = k[i];
        size_t j = i;
        for (; j > 0 && k[j - 1] > key; --j) k[j] = k[j - 1];
        k[j] = key;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) x[i] = from_order_key(keys[i]);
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
    // One sample has no spread to estimate (the divisor n - 1 is 0): not a number, as pandas and
    // NumPy (ddof=1) give, never a spread of 0 that reads as a measured one.
    s.sd = std::numeric_limits<double>::quiet_NaN();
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
  const double b = static_cast<double>(bins);
  h.counts.assign(bins, 0);
  const auto count = [&](double q) {
    const size_t bin = q > 0 ? base::saturating_cast<size_t>(q) : 0;
    ++h.counts[std::min(bin, bins - 1)];
  };
  if (std::isfinite(max - min)) {
    const double width = (max - min) / b;
    for (size_t i = 0; i <= bins; ++i) h.edges.push_back(min + static_cast<double>(i) * width);
    for (double v : x) count((v - min) / width);
    return h;
  }
  // Finite samples whose range exceeds the largest double: every distance is taken at half
  // scale, so that no edge and no quotient overflows; rounding may carry an edge a few units in
  // the last place past the samples, and the edges are held to [min, max].
  const double half_width = (max / 2.0 - min / 2.0) / b;
  for (size_t i = 0; i <= bins; ++i) {
    const double step = static_cast<double>(i) * half_width;
    h.edges.push_back(std::clamp(min + step + step, min, max));
  }
  for (double v : x) count((v / 2.0 - min / 2.0) / half_width);
  return h;
}

}  // namespace vonel::refdist
