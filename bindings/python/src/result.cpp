/*
 * Turns query results from the core into the Python objects Row, ColumnInfo, QueryResult and its
 * iterator, written against the CPython type-slot API. A RowShape holds the column names once and
 * is shared by rows, so a Row stores only a pointer to it and its own values. ResultRowsBuilder
 * takes batches of rows through take, then the closing ResultSet through finish, and sends each
 * row to RowConverter, which copies by a slot map where it can and falls back to row_from_core
 * where it cannot. The shape has to be settled before the first row is converted, and the
 * remembered last columns are shared by all results, under the interpreter lock.
 */
#include "result.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "error.h"
#include "fast_objects.h"
#include "py_type.h"
#include "value.h"

namespace hx::py {
namespace {

// Names beyond this many are counted, not listed, in a Row's repr.
constexpr std::size_t kReprNames = 5;

// Takes ownership of a new reference from the C API. Null means the call has set a Python
// exception, which continues as a C++ one, so functions that Python calls directly use this inside
// guarded_call.
nb::object check(PyObject* raw) {
  if (raw == nullptr) nb::raise_python_error();
  return nb::steal(raw);
}

nb::object str_object(std::string_view s) {
  return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// The capsule holding a RowShape: its name, checked when it is read back.
constexpr const char* kShapeCapsule = "halvex.RowShape";

// PyCapsule_GetPointer compares the name it is given with the capsule's own, so this must pass the
// same constant the constructor below uses.
void delete_shape(PyObject* capsule) { delete static_cast<RowShape*>(PyCapsule_GetPointer(capsule, kShapeCapsule)); }

}  // namespace

RowShapePtr::RowShapePtr(std::unique_ptr<RowShape> shape) {
  // The unique_ptr still owns the shape during this call, so a failure frees it there. Only once
  // the capsule exists does release() hand the shape over, to be deleted by delete_shape.
  PyObject* capsule = PyCapsule_New(shape.get(), kShapeCapsule, delete_shape);
  if (capsule == nullptr) nb::raise_python_error();
  shape_ = shape.release();
  holder_ = nb::steal(capsule);
}

namespace {

// Builds the three views of one list of names. For a, b, a the tuple keeps all three in order,
// index maps a to 2 and b to 1, and repeated maps a to {0, 2}. The names are copied, so the views
// need only last for the call.
RowShapePtr shape_of_names(const std::vector<std::string_view>& names) {
  auto shape = std::make_unique<RowShape>();
  shape->count = names.size();
  shape->names = check(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // PyTuple_SetItem takes over the reference, hence release().
    PyTuple_SetItem(shape->names.ptr(), static_cast<Py_ssize_t>(i), str_object(names[i]).release().ptr());
    // Assigning over an earlier entry makes the last column of a name the one that a lookup by key
    // reads.
    shape->index.insert_or_assign(std::string(names[i]), i);
  }
  // A name is given more than once when its first position is not its
  // last: found through one map, so that a shape of N names is built in
  // time linear in N.
  std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> first_and_last;
  first_and_last.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // try_emplace leaves an entry already there alone and returns it, so first keeps the earliest
    // position while last moves on to i either way.
    first_and_last.try_emplace(names[i], i, i).first->second.second = i;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto [first, last] = first_and_last.at(names[i]);
    // Positions are appended in ascending order; row_from_core relies on this to pair the k-th
    // column of a name with the k-th slot.
    if (first != last) shape->repeated[std::string(names[i])].push_back(i);
  }
  return RowShapePtr(std::move(shape));
}

// ---------------------------------------------------------------- Row

struct RowData {
  // Keeps the shared names alive for as long as any row uses them.
  RowShapePtr shape;
};
// The values lie in the object itself, right after it, one per name of the
// shape (ob_size of them, each a new reference once the row is built): a
// row is one allocation, and the only holder of its values' slots.
struct RowObject {
  PyObject_VAR_HEAD
  RowData native;
};
// The value slots begin at sizeof(RowObject), so that size must be a multiple of a pointer's
// alignment or every slot would be misaligned.
static_assert(sizeof(RowObject) % alignof(PyObject*) == 0);

PyObject** row_values_of(PyObject* self) {
  return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + sizeof(RowObject));
}

PyTypeObject* g_row_type = nullptr;
PyTypeObject* g_column_info_type = nullptr;
PyTypeObject* g_query_result_type = nullptr;
PyTypeObject* g_query_result_iter_type = nullptr;

const RowData& row_data(PyObject* self) { return reinterpret_cast<RowObject*>(self)->native; }

// The position of column `key` in the row, or none; a key that is not a
// str is a TypeError, an unencodable one the interpreter's error.
std::optional<std::size_t> row_position(PyObject* self, PyObject* key) {
  if (!PyUnicode_Check(key)) throw nb::type_error("argument 'key': must be str");
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to the str and lasts as long as it does. The size is carried along so
  // that a key with an embedded NUL is compared whole.
  const char* text = PyUnicode_AsUTF8AndSize(key, &size);
  if (text == nullptr) nb::raise_python_error();
  const RowShape& shape = *row_data(self).shape;
  auto it = shape.index.find(std::string(text, static_cast<std::size_t>(size)));
  if (it == shape.index.end()) return std::nullopt;
  return it->second;
}

// Adds a reference for the caller while the row keeps its own. The position is not checked here;
// it must come from row_position or be below the shape's count.
nb::object row_value(PyObject* self, std::size_t position) { return nb::borrow(row_values_of(self)[position]); }

PyObject* row_subscript(PyObject* self, PyObject* key) {
  return guarded_call([&] {
    const auto position = row_position(self, key);
    if (!position) {
      // The key object itself becomes the KeyError's argument, as with a dict; the next line
      // carries the exception out as a C++ one.
      PyErr_SetObject(PyExc_KeyError, key);
      nb::raise_python_error();
    }
    return row_value(self, *position);
  });
}

// This slot answers with an int, where -1 means that an exception is set. The lookup still goes
// through guarded_call, so a key that is not a str raises TypeError instead of answering False.
int row_contains(PyObject* self, PyObject* key) {
  PyObject* answer = guarded_call([&] { return nb::object(nb::bool_(row_position(self, key).has_value())); });
  if (answer == nullptr) return -1;
  const int found = answer == Py_True ? 1 : 0;
  Py_DECREF(answer);
  return found;
}

Py_ssize_t row_length(PyObject* self) { return static_cast<Py_ssize_t>(row_data(self).shape->count); }

PyObject* row_get(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"key", "default", nullptr};
  PyObject* key = nullptr;
  PyObject* fallback = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:get", const_cast<char**>(keywords), &key, &fallback)) {
    return nullptr;
  }
  // The key is checked before the fallback is considered, so a key of the wrong type raises even
  // when a default was given. The choice rests on the column's position and not its value: a
  // column that is there but null gives None, not the fallback.
  return guarded_call([&] {
    const auto position = row_position(self, key);
    return position ? row_value(self, *position) : nb::borrow(fallback);
  });
}

PyObject* row_keys(PyObject* self, PyObject*) {
  // Copies the names into a new list, so a caller that changes it leaves the tuple shared by the
  // other rows as it was.
  return guarded_call([&] { return check(PySequence_List(row_data(self).shape->names.ptr())); });
}

PyObject* row_values(PyObject* self, PyObject*) {
  return guarded_call([&] {
    const std::size_t n = row_data(self).shape->count;
    nb::object out = check(PyList_New(static_cast<Py_ssize_t>(n)));
    for (std::size_t i = 0; i < n; ++i) {
      PyObject* value = row_values_of(self)[i];
      // PyList_SET_ITEM takes over a reference, and the row must keep its own. The macro does not
      // release what was in the place before, which fits a list just made, whose places are empty.
      Py_INCREF(value);
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), value);
    }
    return out;
  });
}

PyObject* row_items(PyObject* self, PyObject*) {
  return guarded_call([&] {
    const RowData& row = row_data(self);
    const std::size_t n = row.shape->count;
    nb::object out = check(PyList_New(static_cast<Py_ssize_t>(n)));
    for (std::size_t i = 0; i < n; ++i) {
      const auto at = static_cast<Py_ssize_t>(i);
      // The name and the value are both borrowed here; PyTuple_Pack adds its own references, and
      // PyList_SetItem below then takes over the pair.
      PyObject* pair = PyTuple_Pack(2, PyTuple_GetItem(row.shape->names.ptr(), at), row_values_of(self)[i]);
      if (pair == nullptr) nb::raise_python_error();
      PyList_SetItem(out.ptr(), at, pair);
    }
    return out;
  });
}

// Builds the dict in column order. For columns a, b, a it has two keys, a then b, and a holds the
// value of position 2, the same one that row["a"] reads, because a later set replaces the value
// but keeps the key's place.
nb::object row_dict(PyObject* self) {
  const RowData& row = row_data(self);
  nb::object out = check(PyDict_New());
  for (std::size_t i = 0; i < row.shape->count; ++i) {
    const auto at = static_cast<Py_ssize_t>(i);
    if (PyDict_SetItem(out.ptr(), PyTuple_GetItem(row.shape->names.ptr(), at), row_values_of(self)[i]) != 0) {
      nb::raise_python_error();
    }
  }
  return out;
}

PyObject* row_to_dict(PyObject* self, PyObject*) {
  return guarded_call([&] { return row_dict(self); });
}

PyObject* row_repr(PyObject* self) {
  return guarded_call([&] {
    const RowShape& shape = *row_data(self).shape;
    std::string text = "Row({";
    // A row of 7 columns shows 5 names and then ", ... and 2 more"; one of exactly 5 shows them
    // all with no tail. The values are left out altogether.
    const std::size_t shown = std::min(shape.count, kReprNames);
    for (std::size_t i = 0; i < shown; ++i) {
      Py_ssize_t size = 0;
      const char* name = PyUnicode_AsUTF8AndSize(PyTuple_GetItem(shape.names.ptr(), static_cast<Py_ssize_t>(i)), &size);
      if (name == nullptr) nb::raise_python_error();
      if (i > 0) text += ", ";
      text.append(name, static_cast<std::size_t>(size));
    }
    if (shape.count > kReprNames) text += ", ... and " + std::to_string(shape.count - kReprNames) + " more";
    text += "})";
    return str_object(text);
  });
}

// The slots lie inside the object's own memory, so they are released before dealloc_instance gives
// that up. A slot can still be null when a conversion threw half-way through filling the row,
// hence Py_XDECREF.
void row_dealloc(PyObject* self) {
  PyObject** values = row_values_of(self);
  for (Py_ssize_t i = 0; i < Py_SIZE(self); ++i) Py_XDECREF(values[i]);
  dealloc_instance<RowObject>(self);
}

constexpr const char* kRowDoc =
    "A single row from query results with dict-like access.\n\n"
    "* `row[\"name\"]` - the value of a column (KeyError when the row has no such column)\n"
    "* `row.get(\"name\", default)` - the value, or `default` when absent\n"
    "* `row.keys()`, `row.values()`, `row.items()`, `row.to_dict()`\n"
    "* `\"name\" in row` - whether the row has the column\n\n"
    "Columns come in SELECT order (the order of `result.columns`).\n\n"
    "# Example\n\n"
    "```python\n"
    "for row in db.execute(\"SELECT id, name FROM ks.users\"):\n"
    "    print(row[\"id\"], row.get(\"name\", \"?\"))\n"
    "```";

// row_get takes a third argument for keywords, so it is cast to PyCFunction by way of a plain
// function pointer; its METH_KEYWORDS flag is what makes the interpreter call it with three.
PyMethodDef g_row_methods[] = {
    {"keys", row_keys, METH_NOARGS, "keys($self)\n--\n\nGet all column names, in SELECT order."},
    {"values", row_values, METH_NOARGS, "values($self)\n--\n\nGet all values, in SELECT order."},
    {"items", row_items, METH_NOARGS, "items($self)\n--\n\nGet all (key, value) pairs, in SELECT order."},
    {"to_dict", row_to_dict, METH_NOARGS,
     "to_dict($self)\n--\n\nConvert to Python dict, in SELECT order.\n\n"
     "`PyDict` preserves insertion order, so the returned dict iterates in\nSELECT order."},
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(row_get)), METH_VARARGS | METH_KEYWORDS,
     "get($self, key, default=None)\n--\n\nGet value with default fallback.\n\n"
     "Returns the value for key if it exists, otherwise returns default."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_row_slots[] = {
    {Py_tp_doc, const_cast<char*>(kRowDoc)},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(row_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(row_repr)},
    {Py_tp_methods, g_row_methods},
    {Py_mp_subscript, reinterpret_cast<void*>(row_subscript)},
    {Py_mp_length, reinterpret_cast<void*>(row_length)},
    {Py_sq_contains, reinterpret_cast<void*>(row_contains)},
    {0, nullptr},
};
// The item size of one pointer makes the allocator reserve room for the values behind the fixed
// part: a row of 3 columns takes sizeof(RowObject) plus at least 3 pointers. There is no
// Py_TPFLAGS_HAVE_GC, so rows take no part in cycle collection.
PyType_Spec g_row_spec = {"halvex.Row", static_cast<int>(sizeof(RowObject)), static_cast<int>(sizeof(PyObject*)),
                          Py_TPFLAGS_DEFAULT, g_row_slots};

// A Row of `shape` with every value slot empty, for the caller to fill
// (each slot with a new reference) before anything else sees it.
nb::object new_row(RowShapePtr shape) {
  PyTypeObject* type = row_type();
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  // Read here because shape is moved into the row below. The allocator records the count as
  // ob_size, which row_dealloc and fill_empty_slots go by.
  const auto count = static_cast<Py_ssize_t>(shape->count);
  PyObject* self = alloc(type, count);  // zeroed: every slot empty
  if (self == nullptr) nb::raise_python_error();
  // The allocator returns zeroed bytes, not a C++ object, so RowData is constructed in place. This
  // must come before self gets an owner, whose release would run row_dealloc on it.
  new (&reinterpret_cast<RowObject*>(self)->native) RowData{std::move(shape)};
  return nb::steal(self);
}

PyObject** row_slots(const nb::object& row) { return row_values_of(row.ptr()); }

// The slots left empty read None.
void fill_empty_slots(const nb::object& row) {
  PyObject** slots = row_slots(row);
  for (Py_ssize_t i = 0; i < Py_SIZE(row.ptr()); ++i) {
    if (slots[i] == nullptr) slots[i] = nb::none().release().ptr();
  }
}

// ---------------------------------------------------------------- ColumnInfo

struct ColumnInfoObject {
  PyObject_HEAD
  ColumnDesc native;
};

const ColumnDesc& column(PyObject* self) { return reinterpret_cast<ColumnInfoObject*>(self)->native; }

nb::object column_dict(const ColumnDesc& c) {
  nb::object out = check(PyDict_New());
  auto put = [&](const char* key, nb::object value) {
    // PyDict_SetItemString adds its own reference, so the temporary held by value is dropped
    // normally when put returns.
    if (PyDict_SetItemString(out.ptr(), key, value.ptr()) != 0) nb::raise_python_error();
  };
  put("name", str_object(c.name));
  put("data_type", str_object(c.data_type));
  put("nullable", nb::bool_(c.nullable));
  put("position", check(PyLong_FromUnsignedLongLong(c.position)));
  if (c.table_name) put("table_name", str_object(*c.table_name));
  return out;
}

PyObject* column_name(PyObject* self, void*) {
  return guarded_call([&] { return str_object(column(self).name); });
}
PyObject* column_data_type(PyObject* self, void*) {
  return guarded_call([&] { return str_object(column(self).data_type); });
}
// This getter and the next need no guarded_call: nothing in them throws, and a null from
// PyLong_FromUnsignedLongLong already carries its Python exception.
PyObject* column_nullable(PyObject* self, void*) { return PyBool_FromLong(column(self).nullable ? 1 : 0); }
PyObject* column_position(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(column(self).position); }
PyObject* column_table_name(PyObject* self, void*) {
  return guarded_call([&] {
    const auto& t = column(self).table_name;
    // An unknown table reads as None here, while column_dict leaves the key out.
    return t ? str_object(*t) : nb::none();
  });
}
PyObject* column_to_dict(PyObject* self, PyObject*) {
  return guarded_call([&] { return column_dict(column(self)); });
}
PyObject* column_repr(PyObject* self) {
  return guarded_call([&] {
    const ColumnDesc& c = column(self);
    return str_object("ColumnInfo(name='" + c.name + "', data_type='" + c.data_type +
                      "', nullable=" + (c.nullable ? "true" : "false") + ", position=" + std::to_string(c.position) +
                      ")");
  });
}

constexpr const char* kColumnInfoDoc =
    "Column metadata for result set.\n\n"
    "One entry per result column, in SELECT order.\n\n"
    "# Attributes\n\n"
    "* `name` - column name\n"
    "* `data_type` - the kind of the column's values as a string (for example \"Text\" or \"Integer\")\n"
    "* `nullable` - whether the column can be null\n"
    "* `position` - column position in the result (0-indexed)\n"
    "* `table_name` - the table the column comes from (for joined queries), or None";

PyGetSetDef g_column_getset[] = {
    {"name", column_name, nullptr, "Column name", nullptr},
    {"data_type", column_data_type, nullptr, "CQL data type as string", nullptr},
    {"nullable", column_nullable, nullptr, "Whether column can be null", nullptr},
    {"position", column_position, nullptr, "Column position in result set", nullptr},
    {"table_name", column_table_name, nullptr, "Original table name (for joined queries)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef g_column_methods[] = {
    {"to_dict", column_to_dict, METH_NOARGS,
     "to_dict($self)\n--\n\nConvert to Python dict (table_name only when known)."},
    {nullptr, nullptr, 0, nullptr},
};
PyType_Slot g_column_slots[] = {
    {Py_tp_doc, const_cast<char*>(kColumnInfoDoc)},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<ColumnInfoObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(column_repr)},
    {Py_tp_getset, g_column_getset},
    {Py_tp_methods, g_column_methods},
    {0, nullptr},
};
PyType_Spec g_column_spec = {"halvex.ColumnInfo", sizeof(ColumnInfoObject), 0, Py_TPFLAGS_DEFAULT, g_column_slots};

// ---------------------------------------------------------------- QueryResult

struct QueryResultData {
  nb::object rows;  // tuple of Row, shared with every iterator
  // result_columns and result_to_dict dereference this without a test, so finish gives an empty
  // vector where a result lists no columns.
  std::shared_ptr<const std::vector<ColumnDesc>> columns;  // never null; shared by results of the same columns
  std::uint64_t rows_affected = 0;
  std::uint64_t execution_time_ms = 0;
};
struct QueryResultObject {
  PyObject_HEAD
  QueryResultData native;
};
// The iterator holds its own reference to the tuple, so it can go on after the QueryResult itself
// is gone.
struct IterData {
  nb::object rows;  // the result's immutable tuple of rows
  Py_ssize_t position = 0;
};
struct QueryResultIterObject {
  PyObject_HEAD
  IterData native;
};

const QueryResultData& result(PyObject* self) { return reinterpret_cast<QueryResultObject*>(self)->native; }

PyObject* result_rows(PyObject* self, void*) {
  // A new list on each access: changing it affects neither the result nor an iterator part-way
  // through the tuple.
  return guarded_call([&] { return check(PySequence_List(result(self).rows.ptr())); });
}
PyObject* result_rows_affected(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(result(self).rows_affected);
}
PyObject* result_execution_time(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(result(self).execution_time_ms);
}
PyObject* result_columns(PyObject* self, void*) {
  return guarded_call([&] {
    const auto& columns = *result(self).columns;
    nb::object out = check(PyList_New(static_cast<Py_ssize_t>(columns.size())));
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // Makes new ColumnInfo objects on each access, so two reads of result.columns give equal
      // descriptions but not identical objects. PyList_SetItem takes over each reference.
      PyList_SetItem(out.ptr(), static_cast<Py_ssize_t>(i), new_column_info(columns[i]).release().ptr());
    }
    return out;
  });
}
PyObject* result_to_dict(PyObject* self, PyObject*) {
  return guarded_call([&] {
    const QueryResultData& r = result(self);
    const Py_ssize_t n = PyTuple_Size(r.rows.ptr());
    nb::object rows = check(PyList_New(n));
    // The dicts are new, but the values in them are the same objects the rows hold.
    for (Py_ssize_t i = 0; i < n; ++i) PyList_SetItem(rows.ptr(), i, row_dict(PyTuple_GetItem(r.rows.ptr(), i)).release().ptr());
    const std::vector<ColumnDesc>& descs = *r.columns;
    nb::object columns = check(PyList_New(static_cast<Py_ssize_t>(descs.size())));
    for (std::size_t i = 0; i < descs.size(); ++i) {
      PyList_SetItem(columns.ptr(), static_cast<Py_ssize_t>(i), column_dict(descs[i]).release().ptr());
    }
    nb::object out = check(PyDict_New());
    auto put = [&](const char* key, nb::object value) {
      if (PyDict_SetItemString(out.ptr(), key, value.ptr()) != 0) nb::raise_python_error();
    };
    put("rows", rows);
    put("rows_affected", check(PyLong_FromUnsignedLongLong(r.rows_affected)));
    put("execution_time_ms", check(PyLong_FromUnsignedLongLong(r.execution_time_ms)));
    put("columns", columns);
    return out;
  });
}
Py_ssize_t result_length(PyObject* self) { return PyTuple_Size(result(self).rows.ptr()); }
// Each call starts a separate iterator at position 0 over the shared tuple, so nested loops over
// one result do not disturb each other.
PyObject* result_iter(PyObject* self) {
  return new_instance<QueryResultIterObject>(query_result_iter_type(), result(self).rows, Py_ssize_t{0});
}
PyObject* result_repr(PyObject* self) {
  return guarded_call([&] {
    const QueryResultData& r = result(self);
    return str_object("QueryResult(rows=" + std::to_string(PyTuple_Size(r.rows.ptr())) +
                      ", rows_affected=" + std::to_string(r.rows_affected) +
                      ", execution_time_ms=" + std::to_string(r.execution_time_ms) + ")");
  });
}

PyObject* iter_next(PyObject* self) {
  IterData& it = reinterpret_cast<QueryResultIterObject*>(self)->native;
  // The position moves only when a row is returned and the tuple never grows, so an iterator that
  // has ended stays ended.
  if (it.position >= PyTuple_Size(it.rows.ptr())) return nullptr;  // the end, with no exception set
  // PyTuple_GetItem lends its reference; the one added below is the caller's.
  PyObject* row = PyTuple_GetItem(it.rows.ptr(), it.position++);
  Py_INCREF(row);
  return row;
}

constexpr const char* kQueryResultDoc =
    "Query result from execute().\n\n"
    "Holds the result rows, column metadata and execution timing of one statement. Iterate it with "
    "`for row in result:`.\n\n"
    "# Attributes\n\n"
    "* `rows` - all rows as a list of `Row`\n"
    "* `rows_affected` - number of rows affected (for DML)\n"
    "* `execution_time_ms` - execution time in milliseconds\n"
    "* `columns` - a `ColumnInfo` per result column\n\n"
    "# Example\n\n"
    "```python\n"
    "result = db.execute(\"SELECT id, name FROM ks.users\")\n"
    "print(len(result), result.execution_time_ms)\n"
    "for row in result:\n"
    "    print(row[\"id\"], row[\"name\"])\n"
    "```";

PyGetSetDef g_result_getset[] = {
    {"rows", result_rows, nullptr, "Get all rows as a list.", nullptr},
    {"rows_affected", result_rows_affected, nullptr, "Number of rows affected (INSERT/UPDATE/DELETE).", nullptr},
    {"execution_time_ms", result_execution_time, nullptr, "Query execution time in milliseconds.", nullptr},
    {"columns", result_columns, nullptr, "Column information for the result set.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef g_result_methods[] = {
    {"to_dict", result_to_dict, METH_NOARGS,
     "to_dict($self)\n--\n\nConvert entire result to Python dict.\n\n"
     "Returns a dict with keys: rows, rows_affected, execution_time_ms, columns"},
    {nullptr, nullptr, 0, nullptr},
};
PyType_Slot g_result_slots[] = {
    {Py_tp_doc, const_cast<char*>(kQueryResultDoc)},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<QueryResultObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(result_repr)},
    {Py_tp_iter, reinterpret_cast<void*>(result_iter)},
    {Py_tp_getset, g_result_getset},
    {Py_tp_methods, g_result_methods},
    {Py_mp_length, reinterpret_cast<void*>(result_length)},
    {0, nullptr},
};
PyType_Spec g_result_spec = {"halvex.QueryResult", sizeof(QueryResultObject), 0, Py_TPFLAGS_DEFAULT, g_result_slots};

PyType_Slot g_iter_slots[] = {
    {Py_tp_doc, const_cast<char*>("Iterator over QueryResult rows.\n\nEnables Pythonic iteration: `for row in result:`")},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<QueryResultIterObject>)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(iter_next)},
    {0, nullptr},
};
PyType_Spec g_iter_spec = {"halvex.QueryResultIter", sizeof(QueryResultIterObject), 0, Py_TPFLAGS_DEFAULT,
                           g_iter_slots};

}  // namespace

// The views point into columns, which must outlive the call; shape_of_names copies what it keeps.
RowShapePtr build_row_shape(const std::vector<query::ResultColumn>& columns) {
  std::vector<std::string_view> names;
  names.reserve(columns.size());
  for (const auto& c : columns) names.push_back(c.name);
  return shape_of_names(names);
}

RowShapePtr build_row_shape_from_keys(const query::ResultRow& row) {
  std::vector<std::string_view> names;
  names.reserve(row.values.size());
  for (const auto& [name, value] : row.values) names.push_back(name.view());
  // Sorting gives an order that does not depend on how the row stores its values, as no column
  // list is there to set one.
  std::sort(names.begin(), names.end());  // string_view orders by unsigned bytes
  return shape_of_names(names);
}

namespace {

// What the last result of listed columns was given: a statement run again
// and again (a read by key, with a new key each time) lists the same
// columns, and takes the names and descriptions made for it the first time.
// Read and replaced with the interpreter lock held; never destroyed, as it
// holds Python objects.
struct LastColumns {
  std::vector<ColumnDesc> columns;
  RowShapePtr shape;
  std::shared_ptr<const std::vector<ColumnDesc>> descs;
};

LastColumns& last_columns() {
  static auto* cell = new LastColumns;
  return *cell;
}

// Compares each field that column_desc copies, with the kind spelled by the same value_kind_name.
// A field added to one must be added to the other, or a result could be given the descriptions of
// a different column list.
bool describes(const ColumnDesc& desc, const query::ResultColumn& c) {
  return desc.name == c.name && desc.data_type == value_kind_name(c.data_type) && desc.table_name == c.table_name &&
         desc.position == c.position && desc.nullable == c.nullable;
}

// The shape and descriptions of `columns`, made once for a run of results
// that list the same.
const LastColumns& known_columns(const std::vector<query::ResultColumn>& columns) {
  // Only the latest list is remembered, so statements that alternate between two lists rebuild it
  // each time. The reference returned is to the shared cell, which the next different list
  // overwrites; callers therefore copy the shape or descs out of it at once.
  LastColumns& last = last_columns();
  // The sizes are compared first because this form of std::equal takes the second range to be at
  // least as long as the first.
  if (last.shape && last.columns.size() == columns.size() &&
      std::equal(last.columns.begin(), last.columns.end(), columns.begin(), describes)) {
    return last;
  }
  std::vector<ColumnDesc> descs;
  descs.reserve(columns.size());
  for (const auto& c : columns) descs.push_back(column_desc(c));
  RowShapePtr shape = build_row_shape(columns);
  // Everything that can throw comes before the first change to last, so a failure leaves the
  // earlier entry whole. The shared vector is a copy, since descs itself is moved into
  // last.columns next.
  last.descs = std::make_shared<const std::vector<ColumnDesc>>(descs);
  last.columns = std::move(descs);
  last.shape = std::move(shape);
  return last;
}

}  // namespace

// Listed columns decide the shape when there are any; otherwise the first row's own names do, and
// with no row either the shape is empty. A later row with names the first one lacked is handled in
// row_from_core.
RowShapePtr shape_for(const std::vector<query::ResultColumn>& columns, const query::ResultRow* first_row) {
  if (!columns.empty()) return known_columns(columns).shape;
  if (first_row != nullptr) return build_row_shape_from_keys(*first_row);
  return shape_of_names({});
}

// The general conversion, matching by name. It works in two steps, first into slots that own their
// values, so that a throw releases what was converted, then into a Row.
nb::object row_from_core(const query::ResultRow& row, const RowShapePtr& shape) {
  std::vector<nb::object> slots(shape->count);
  std::vector<std::string_view> extra;
  // A name the result holds more than once: its k-th column is the row's
  // k-th slot of that name, held or not; a row with fewer slots of it (a, a
  // over one column) gives the others its first.
  for (const auto& [name, positions] : shape->repeated) {
    for (std::size_t k = 0; k < positions.size(); ++k) {
      // For columns a, b, a the row's first a goes to slot 0 and its second to slot 2. A null from
      // find leaves the slot empty, to read None later.
      if (const Value* value = row.find(name, k)) slots[positions[k]] = value_to_py(*value);
    }
  }
  for (const auto& [name, value] : row.values) {
    // These names were placed by the loop above; going through index would put every one of them
    // in the last slot of that name.
    if (!shape->repeated.empty() && shape->repeated.contains(name.str())) continue;
    auto it = shape->index.find(name.str());
    if (it == shape->index.end()) {
      extra.push_back(name.view());
    } else {
      slots[it->second] = value_to_py(value);
    }
  }
  // Every name was known, so the row can share the result's shape, and columns it does not hold
  // read None.
  if (extra.empty()) {
    nb::object made = new_row(shape);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].is_valid()) row_slots(made)[i] = slots[i].release().ptr();
    }
    fill_empty_slots(made);
    return made;
  }
  // The row carries names its result does not know: it gets a shape of its
  // own, the known columns it holds first, then the others in byte order.
  std::sort(extra.begin(), extra.end());
  std::vector<std::string_view> names;
  std::vector<nb::object> values;
  for (std::size_t i = 0; i < shape->count; ++i) {
    // Here a column without a value is dropped instead of reading None. With a shape of id, name,
    // age and a row holding id, zip, city, the new row has id, city, zip, and "name" in row is
    // False.
    if (!slots[i].is_valid()) continue;
    Py_ssize_t size = 0;
    // The text is cached in the name's str, which the shape keeps alive, so the view stays valid
    // until the new shape has copied it.
    const char* text = PyUnicode_AsUTF8AndSize(PyTuple_GetItem(shape->names.ptr(), static_cast<Py_ssize_t>(i)), &size);
    if (text == nullptr) nb::raise_python_error();
    names.emplace_back(text, static_cast<std::size_t>(size));
    values.push_back(std::move(slots[i]));
  }
  for (std::string_view name : extra) {
    names.push_back(name);
    // find cannot come back empty, as each name in extra was read from this same row.
    values.push_back(value_to_py(*row.find(name)));
  }
  nb::object made = new_row(shape_of_names(names));
  // There is exactly one value for each name, so no slot is left for fill_empty_slots.
  for (std::size_t i = 0; i < values.size(); ++i) row_slots(made)[i] = values[i].release().ptr();
  return made;
}

ColumnDesc column_desc(const query::ResultColumn& c) {
  return ColumnDesc{c.name, std::string(value_kind_name(c.data_type)), c.table_name, c.position, c.nullable};
}

nb::object new_column_info(const ColumnDesc& desc) {
  return check(new_instance<ColumnInfoObject>(column_info_type(), desc));
}

namespace {

// Whether `a` and `b` are equal values whose Python objects are immutable
// and equal whenever the values are. Floats are left out: 0.0 and -0.0 are
// equal doubles of different objects.
bool same_immutable_value(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Integer: return a.get<Value::Kind::Integer>() == b.get<Value::Kind::Integer>();
    case Value::Kind::BigInt: return a.get<Value::Kind::BigInt>() == b.get<Value::Kind::BigInt>();
    case Value::Kind::Counter: return a.get<Value::Kind::Counter>() == b.get<Value::Kind::Counter>();
    case Value::Kind::TinyInt: return a.get<Value::Kind::TinyInt>() == b.get<Value::Kind::TinyInt>();
    case Value::Kind::SmallInt: return a.get<Value::Kind::SmallInt>() == b.get<Value::Kind::SmallInt>();
    case Value::Kind::Text: return a.get<Value::Kind::Text>() == b.get<Value::Kind::Text>();
    case Value::Kind::Timestamp: return a.get<Value::Kind::Timestamp>() == b.get<Value::Kind::Timestamp>();
    case Value::Kind::Date: return a.get<Value::Kind::Date>() == b.get<Value::Kind::Date>();
    case Value::Kind::Time: return a.get<Value::Kind::Time>() == b.get<Value::Kind::Time>();
    case Value::Kind::Uuid: return a.get<Value::Kind::Uuid>() == b.get<Value::Kind::Uuid>();
    // A kind not listed is just converted afresh for each row. Adding one is right only if its
    // Python object cannot be changed, as the object would then be shared between rows.
    default: return false;
  }
}

}  // namespace

// Tries the slot map first and remembers the row as the one to share values with. Both remembered
// pointers are bare, so the caller must keep the source row and the Row made from it alive until
// the next conversion; ResultRowsBuilder does so by storing each Row as it is made.
nb::object RowConverter::convert(const query::ResultRow& row, const RowShapePtr& shape) {
  nb::object made = convert_mapped(row, shape);
  if (made.is_valid()) {
    previous_ = &row;
    previous_made_ = made.ptr();
    return made;
  }
  // A row from the general path may have a shape of its own, where the mapped positions mean other
  // columns, so the next row must not share with it.
  previous_ = nullptr;
  return row_from_core(row, shape);
}

// Returns an empty object, with no exception set, when the slot map does not fit this row; convert
// then takes the general path. Real failures are thrown.
nb::object RowConverter::convert_mapped(const query::ResultRow& row, const RowShapePtr& shape) {
  const query::RowShapePtr& core = row.values.shape();
  // Columns of one name are matched by their order: the general conversion.
  if (core == nullptr || !shape->repeated.empty()) return {};
  // The map depends on both shapes. Rows that follow one another with the same pair reuse it, so
  // names are looked up once per run and not once per row.
  if (core != core_ || shape.get() != target_) {
    map(core, *shape);
    // The earlier Row may be laid out for another shape, so its slots cannot be read through the
    // new map.
    previous_ = nullptr;
  }
  for (const std::size_t slot : unmapped_) {
    // A value in an unmapped slot belongs to a column the shape lacks. This is tested before the
    // Row is allocated, so that falling back costs little.
    if (row.values.at_slot(slot) != nullptr) return {};
  }
  nb::object made = new_row(shape);
  PyObject** slots = row_slots(made);
  PyObject** before = previous_ != nullptr ? row_slots(nb::borrow(previous_made_)) : nullptr;
  for (std::size_t slot = 0; slot < to_python_.size(); ++slot) {
    const Value* value = row.values.at_slot(slot);
    if (value == nullptr || to_python_[slot] == kNone) continue;
    const std::size_t at = to_python_[slot];
    // A column that repeats its value from row to row shares one Python object. With values k1,
    // k1, k2, k2 the second row reuses the first's object, the third differs and switches sharing
    // off for the slot, and the fourth is converted afresh although it equals the third.
    if (before != nullptr && sharing_[slot]) {
      const Value* same = previous_->values.at_slot(slot);
      if (same != nullptr && same_immutable_value(*same, *value)) {
        Py_INCREF(before[at]);
        slots[at] = before[at];
        continue;
      }
      // Once a column has varied, or the previous row had no value there, further comparisons are
      // not worth their cost; map switches sharing on again.
      sharing_[slot] = false;
    }
    slots[at] = value_to_py(*value).release().ptr();
  }
  fill_empty_slots(made);
  return made;
}

// Looks up each core slot's name once. With core slots b, x, a and a shape of a, b, to_python_
// becomes {1, kNone, 0} and unmapped_ becomes {1}.
void RowConverter::map(const query::RowShapePtr& core, const RowShape& shape) {
  core_ = core;
  target_ = &shape;
  to_python_.assign(core->size(), kNone);
  sharing_.assign(core->size(), true);
  unmapped_.clear();
  for (std::size_t slot = 0; slot < core->size(); ++slot) {
    auto it = shape.index.find(core->name(slot).str());
    if (it == shape.index.end()) {
      unmapped_.push_back(slot);
    } else {
      to_python_[slot] = it->second;
    }
  }
}

// With no batch taken beforehand, finish settles the shape and converts all the rows itself.
nb::object query_result_from_core(const query::ResultSet& r) { return ResultRowsBuilder().finish(r); }

// Converts one batch ahead of finish. A failure is not raised to the caller but kept, and finish
// raises it.
void ResultRowsBuilder::take(const std::vector<query::ResultColumn>& columns,
                             const std::vector<query::ResultRow>& rows) {
  // After a failure further batches are ignored, as finish will raise anyway. An empty batch is
  // passed over too, since there is no first row to take names from.
  if (failed_ || rows.empty()) return;
  PyObject* taken = guarded_call([&] {
    // The first batch with rows fixes the shape, and later batches and finish keep to it.
    if (!shape_) shape_ = shape_for(columns, &rows.front());
    const CollectorPause pause;
    converter_.next_run();
    for (const query::ResultRow& row : rows) rows_.push_back(converter_.convert(row, shape_));
    converter_.next_run();  // the batch goes once taken
    return nb::none();
  });
  if (taken != nullptr) {
    Py_DECREF(taken);
    return;
  }
  failed_ = true;
  rows_ = {};
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // PyErr_Fetch hands over the three references and clears the pending exception, so the caller
  // can go on calling into Python until finish puts it back.
  PyErr_Fetch(&type, &value, &traceback);
  error_type_ = nb::steal(type);
  error_value_ = nb::steal(value);
  error_traceback_ = nb::steal(traceback);
}

// Rows converted between two looks for a signal that arrived: a look is a
// load while none did.
constexpr std::size_t kSignalCheckRows = 4096;

nb::object ResultRowsBuilder::finish(const query::ResultSet& r) {
  if (failed_) {
    // PyErr_Restore takes over the three references, hence release().
    PyErr_Restore(error_type_.release().ptr(), error_value_.release().ptr(), error_traceback_.release().ptr());
    nb::raise_python_error();
  }
  if (!shape_) shape_ = shape_for(r.columns, r.rows.empty() ? nullptr : &r.rows.front());
  nb::object rows;
  {
    const CollectorPause pause;
    // Batches come first, then the rows still in r. With 5000 rows taken and 3 left in r, the
    // tuple has 5003 places and the first row of r goes to place 5000.
    const std::size_t handed = rows_.size();
    rows = check(PyTuple_New(static_cast<Py_ssize_t>(handed + r.rows.size())));
    for (std::size_t i = 0; i < handed; ++i) {
      // Moves the reference from the vector to the tuple without changing its count. The macro
      // releases nothing, which fits the empty places of a new tuple.
      PyTuple_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(i), rows_[i].release().ptr());
    }
    rows_ = {};
    converter_.next_run();
    // For 10000 rows, signals are looked for before rows 0, 4096 and 8192. A throw part-way
    // releases the tuple along with the rows already in it.
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
      // The call has returned: a Ctrl-C now is Python's to handle, as
      // between two steps of Python code, and it ends the conversion.
      if (i % kSignalCheckRows == 0 && PyErr_CheckSignals() != 0) nb::raise_python_error();
      nb::object made = converter_.convert(r.rows[i], shape_);
      PyTuple_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(handed + i), made.release().ptr());
    }
  }
  // Held only by the result and its iterators, which take no part in cycle
  // collection, as its Rows take none: no cycle through it can be collected,
  // and the collector need not walk millions of rows to find that out.
  if (PyObject_GC_IsTracked(rows.ptr()) != 0) PyObject_GC_UnTrack(rows.ptr());
  // Usually finds the entry that shape_for made for the same list, so the descriptions are shared
  // and not copied.
  std::shared_ptr<const std::vector<ColumnDesc>> columns =
      r.columns.empty() ? std::make_shared<const std::vector<ColumnDesc>>() : known_columns(r.columns).descs;
  // The arguments follow the field order of QueryResultData. Its last two fields have the same
  // type, so swapping them would still compile.
  return check(new_instance<QueryResultObject>(query_result_type(), std::move(rows), std::move(columns),
                                               r.rows_affected, r.execution_time_ms));
}

PyTypeObject* row_type() { return cached_type(g_row_type, &g_row_spec); }
PyTypeObject* column_info_type() { return cached_type(g_column_info_type, &g_column_spec); }
PyTypeObject* query_result_type() { return cached_type(g_query_result_type, &g_result_spec); }
PyTypeObject* query_result_iter_type() { return cached_type(g_query_result_iter_type, &g_iter_spec); }

// Points the four type cells at the classes that the module holds under these names. release()
// keeps each reference for good, so a cell stays valid even if the module's attribute is later
// replaced or deleted.
void adopt_result_types(nb::handle module) {
  auto adopt = [&](PyTypeObject*& cell, const char* name) {
    nb::object type = module.attr(name);
    cell = reinterpret_cast<PyTypeObject*>(type.release().ptr());
  };
  adopt(g_row_type, "Row");
  adopt(g_column_info_type, "ColumnInfo");
  adopt(g_query_result_type, "QueryResult");
  adopt(g_query_result_iter_type, "QueryResultIter");
}

}  // namespace hx::py
