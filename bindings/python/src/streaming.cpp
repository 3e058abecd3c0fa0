// StreamingIterator: the rows of a streamed SELECT, received one at a time
// with the interpreter lock released.
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "database.h"
#include "error.h"
#include "py_type.h"
#include "query/select_stream.h"
#include "result.h"
#include "runtime.h"

namespace hx::py {
namespace {

struct StreamData {
  // On the heap so that a next() waiting without the interpreter lock keeps
  // a stable object while Python moves on.
  std::unique_ptr<query::StreamingQueryResult> stream;
  // The shape every row fitting the stream's columns shares; built by the
  // first row. Read and written only with the interpreter lock held.
  RowShapePtr shape;
  // Set by the first next() that raises: a stream ends at its error, and
  // every next() after it is the end. Read and written with the lock held.
  bool failed = false;
};

// Marks the stream failed when next() leaves by an exception.
class FailOnUnwind {
 public:
  explicit FailOnUnwind(bool& failed) : failed_(failed), exceptions_(std::uncaught_exceptions()) {}
  ~FailOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) failed_ = true;
  }
  FailOnUnwind(const FailOnUnwind&) = delete;
  FailOnUnwind& operator=(const FailOnUnwind&) = delete;

 private:
  bool& failed_;
  int exceptions_;
};
struct StreamObject {
  PyObject_HEAD
  StreamData native;
};

StreamData& data(PyObject* self) { return reinterpret_cast<StreamObject*>(self)->native; }

PyObject* stream_next(PyObject* self) {
  return guarded_call([&]() -> nb::object {
    StreamData& d = data(self);
    if (d.failed) return nb::object();
    FailOnUnwind mark(d.failed);
    // The stream queues concurrent callers itself; the wait runs without
    // the interpreter lock, so repr, stats and other threads go on.
    query::StreamingQueryResult* stream = d.stream.get();
    auto item = call_blocking([&] { return stream->next(); });
    if (!item) raise_core_error(item.error());
    if (!item->has_value()) return nb::object();  // the end: no exception set, so StopIteration
    const query::ResultRow& row = **item;
    if (!d.shape) {
      RowShapePtr shape = shape_for(stream->columns, &row);
      // Building the names may have let another thread in that set it first.
      if (!d.shape) d.shape = std::move(shape);
    }
    RowShapePtr shape = d.shape;
    return row_from_core(row, shape);
  });
}

// Read from the stream's own atomic count: never waits for a next() in
// progress, which holds the stream while the interpreter lock is free.
PyObject* stream_rows_received(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(data(self).stream->rows_received());
}

PyObject* stream_progress(PyObject* self, void*) {
  const StreamData& d = data(self);
  const auto& total = d.stream->expected_total;
  if (!total) Py_RETURN_NONE;
  if (*total == 0) return PyFloat_FromDouble(100.0);
  return PyFloat_FromDouble(static_cast<double>(d.stream->rows_received()) / static_cast<double>(*total) * 100.0);
}

PyObject* stream_repr(PyObject* self) {
  return PyUnicode_FromString(
      ("StreamingIterator(rows_received=" + std::to_string(data(self).stream->rows_received()) + ")").c_str());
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
  PyObject* it = new_instance<StreamObject>(streaming_iterator_type(), std::move(owned), RowShapePtr{});
  if (it == nullptr) nb::raise_python_error();
  return nb::steal(it);
}

}  // namespace hx::py
