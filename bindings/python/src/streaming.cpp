// StreamingIterator: the rows of a streamed SELECT, received one at a time
// with the interpreter lock released.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database.h"
#include "error.h"
#include "fast_objects.h"
#include "py_type.h"
#include "query/select_stream.h"
#include "result.h"
#include "runtime.h"

namespace hx::py {
namespace {

// A converted row, or the Python exception its conversion raised (a value
// Python cannot hold): raised in the row's turn, and the stream goes on.
struct PendingRow {
  nb::object row;
  nb::object error_type;
  nb::object error_value;
  nb::object error_traceback;
};

struct StreamData {
  // On the heap so that a next() waiting without the interpreter lock keeps
  // a stable object while Python moves on.
  std::unique_ptr<query::StreamingQueryResult> stream;
  // The shape every row fitting the stream's columns shares; built by the
  // first row. Read and written only with the interpreter lock held.
  RowShapePtr shape;
  // Rows taken from the stream in one wait and converted under one hold of
  // the interpreter lock, handed out from `pending_at` on. Lock held too.
  RowConverter converter;
  std::vector<PendingRow> pending;
  std::size_t pending_at = 0;
  // Set by the first next() that raises: a stream ends at its error, and
  // every next() after it is the end. Read and written with the lock held.
  bool failed = false;
};

// Marks the stream failed when next() leaves by an exception, but for one
// thrown while it is paused.
class FailOnUnwind {
 public:
  explicit FailOnUnwind(bool& failed) : failed_(failed), exceptions_(std::uncaught_exceptions()) {}
  ~FailOnUnwind() {
    if (armed_ && std::uncaught_exceptions() > exceptions_) failed_ = true;
  }
  FailOnUnwind(const FailOnUnwind&) = delete;
  FailOnUnwind& operator=(const FailOnUnwind&) = delete;

  // Runs `op`; an exception it throws leaves the stream as it was.
  template <typename Op>
  auto paused(Op&& op) {
    armed_ = false;
    auto out = std::forward<Op>(op)();
    armed_ = true;
    return out;
  }

 private:
  bool& failed_;
  int exceptions_;
  bool armed_ = true;
};
struct StreamObject {
  PyObject_HEAD
  StreamData native;
};

StreamData& data(PyObject* self) { return reinterpret_cast<StreamObject*>(self)->native; }

// Rows from which a converted batch is freed without the interpreter lock.
constexpr std::size_t kFreeWithoutLockRows = 256;

// Converts a batch of core rows; a large batch is freed without the lock.
std::vector<PendingRow> convert_batch(StreamData& d, query::StreamingQueryResult& stream,
                                      std::vector<query::ResultRow>& rows) {
  if (!d.shape) {
    RowShapePtr shape = shape_for(stream.columns, &rows.front());
    // Building the names may have let another thread in that set it first.
    if (!d.shape) d.shape = std::move(shape);
  }
  RowShapePtr shape = d.shape;
  std::vector<PendingRow> made;
  made.reserve(rows.size());
  const CollectorPause pause;
  for (const query::ResultRow& row : rows) {
    PendingRow& out = made.emplace_back();
    // Another thread reading the stream may convert between two rows of
    // this batch: no row's values are shared with the row before.
    d.converter.next_run();
    try {
      out.row = d.converter.convert(row, shape);
      continue;
    } catch (nb::python_error& e) {
      e.restore();
    } catch (...) {
      // Other failures take the boundary's own translation: the conversion
      // fails the same way again, and leaves its Python exception set.
      PyObject* again = guarded_call([&] { return d.converter.convert(row, shape); });
      if (again != nullptr) {
        out.row = nb::steal(again);
        continue;
      }
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    out.error_type = nb::steal(type);
    out.error_value = nb::steal(value);
    out.error_traceback = nb::steal(traceback);
  }
  // Freeing a large batch runs without the interpreter lock; a small one is
  // not worth a hand-over of the lock, which other threads may hold for a
  // whole switch interval before it comes back.
  if (rows.size() >= kFreeWithoutLockRows) {
    Py_BEGIN_ALLOW_THREADS
    rows.clear();
    Py_END_ALLOW_THREADS
  }
  return made;
}

PyObject* stream_next(PyObject* self) {
  return guarded_call([&]() -> nb::object {
    StreamData& d = data(self);
    if (d.failed) return nb::object();
    FailOnUnwind mark(d.failed);
    while (d.pending_at >= d.pending.size()) {
      // The stream queues concurrent callers itself; the wait runs without
      // the interpreter lock, so repr, stats and other threads go on.
      query::StreamingQueryResult* stream = d.stream.get();
      std::vector<query::ResultRow> rows;
      // Rows already at hand are taken with the lock held: letting it go
      // for each would wait a whole switch interval to get it back while
      // other threads run.
      auto ready = stream->try_next_batch(rows);
      if (!ready) raise_core_error(ready.error());
      bool more_rows = false;
      if (ready->has_value()) {
        more_rows = **ready;
      } else {
        // Ctrl-C during the wait raises KeyboardInterrupt and takes no row:
        // a later next() goes on with the rows this one would have had.
        auto more = mark.paused(
            [&] { return call_stoppable([&] { return call_blocking([&] { return stream->next_batch(rows); }); }); });
        if (!more) raise_core_error(more.error());
        more_rows = *more;
      }
      if (!more_rows) return nb::object();  // the end: no exception set, so StopIteration
      std::vector<PendingRow> made = convert_batch(d, *stream, rows);
      // Another thread may have filled the hand-out list meanwhile: these
      // rows go after its own.
      if (d.pending_at >= d.pending.size()) {
        d.pending = std::move(made);
        d.pending_at = 0;
      } else {
        for (PendingRow& row : made) d.pending.push_back(std::move(row));
      }
    }
    PendingRow next = std::move(d.pending[d.pending_at++]);
    if (next.row.is_valid()) return std::move(next.row);
    // The stream ends at its error: the rows converted after it are dropped.
    d.pending.clear();
    d.pending_at = 0;
    PyErr_Restore(next.error_type.release().ptr(), next.error_value.release().ptr(),
                  next.error_traceback.release().ptr());
    nb::raise_python_error();
  });
}

// Rows the loop has been given: those taken from the stream, less those
// converted and not yet handed out.
std::uint64_t rows_handed_out(const StreamData& d) {
  const std::uint64_t taken = d.stream->rows_received();
  const std::uint64_t waiting = d.pending.size() - std::min(d.pending_at, d.pending.size());
  return taken >= waiting ? taken - waiting : 0;
}

// Read from the stream's own atomic count: never waits for a next() in
// progress, which holds the stream while the interpreter lock is free.
PyObject* stream_rows_received(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(rows_handed_out(data(self)));
}

PyObject* stream_progress(PyObject* self, void*) {
  const StreamData& d = data(self);
  const auto& total = d.stream->expected_total;
  if (!total) Py_RETURN_NONE;
  if (*total == 0) return PyFloat_FromDouble(100.0);
  return PyFloat_FromDouble(static_cast<double>(rows_handed_out(d)) / static_cast<double>(*total) * 100.0);
}

PyObject* stream_repr(PyObject* self) {
  return PyUnicode_FromString(
      ("StreamingIterator(rows_received=" + std::to_string(rows_handed_out(data(self))) + ")").c_str());
}

void stream_dealloc(PyObject* self) {
  StreamData& d = data(self);
  std::unique_ptr<query::StreamingQueryResult> stream = std::move(d.stream);
  // Dropping the stream stops its producer and waits for it to end; that
  // wait needs no Python object.
  Py_BEGIN_ALLOW_THREADS
  stream.reset();
  Py_END_ALLOW_THREADS
  dealloc_instance<StreamObject>(self);
}

constexpr const char* kStreamDoc =
    "Streaming iterator for memory-efficient query results.\n\n"
    "Yields rows one at a time; at most the `StreamingConfig`'s `buffer_size` rows wait in memory between the "
    "background producer and the loop.\n\n"
    "The iterator holds the receiving end of a channel fed by a background producer task. Both are cleaned up when "
    "the iterator is exhausted or collected, or when the producer finishes; leaving a loop early with `break` is "
    "safe and stops the producer.\n\n"
    "Use one iterator from one Python thread; give separate threads separate iterators.\n\n"
    "# Example\n\n"
    "```python\n"
    "for row in db.execute_streaming(\"SELECT * FROM ks.events\"):\n"
    "    handle(row)\n\n"
    "it = db.execute_streaming(\"SELECT * FROM ks.events\", config=halvex.StreamingConfig(buffer_size=64))\n"
    "first = next(it)\n"
    "print(it.rows_received)\n"
    "```";

PyGetSetDef g_stream_getset[] = {
    {"rows_received", stream_rows_received, nullptr,
     "Get the number of rows received so far.\n\nUseful for progress tracking when total is known.", nullptr},
    {"progress_percent", stream_progress, nullptr,
     "Get the progress percentage (if total is known).\n\nReturns None if the total row count is not available.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_stream_slots[] = {
    {Py_tp_doc, const_cast<char*>(kStreamDoc)},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(stream_repr)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(stream_next)},
    {Py_tp_getset, g_stream_getset},
    {0, nullptr},
};
PyType_Spec g_stream_spec = {"halvex.StreamingIterator", sizeof(StreamObject), 0, Py_TPFLAGS_DEFAULT,
                             g_stream_slots};
PyTypeObject* g_stream_type = nullptr;

}  // namespace

PyTypeObject* streaming_iterator_type() { return cached_type(g_stream_type, &g_stream_spec); }

nb::object new_streaming_iterator(query::StreamingQueryResult stream) {
  auto owned = std::make_unique<query::StreamingQueryResult>(std::move(stream));
  PyObject* it = new_instance<StreamObject>(streaming_iterator_type(), std::move(owned));
  if (it == nullptr) nb::raise_python_error();
  return nb::steal(it);
}

}  // namespace hx::py
