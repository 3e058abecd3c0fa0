// Classes of the module built from type specifications, and the one place
// their type objects are created or, in the test-support extension, adopted.
#pragma once

#include <Python.h>

#include <new>
#include <utility>

namespace hx::py {

// Creates a class from `spec` (its name is "halvex.<Class>"). A refusal by
// the interpreter is printed and raised as a fault naming the class.
PyTypeObject* create_type(PyType_Spec* spec);

// The class of `spec`, created by the first call and kept in `cell`.
inline PyTypeObject* cached_type(PyTypeObject*& cell, PyType_Spec* spec) {
  if (cell == nullptr) cell = create_type(spec);
  return cell;
}

// Allocates an instance of `type` and constructs its native part from
// `args`; null with the interpreter's exception set when allocation fails.
template <typename Object, typename... Args>
PyObject* new_instance(PyTypeObject* type, Args&&... args) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (self == nullptr) return nullptr;
  new (&reinterpret_cast<Object*>(self)->native) decltype(Object::native){std::forward<Args>(args)...};
  return self;
}

// Destroys the native part and frees the instance; heap types hold a
// reference to their type from each instance.
template <typename Object>
void dealloc_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  using Native = decltype(Object::native);
  reinterpret_cast<Object*>(self)->native.~Native();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// The tp_new of a class Python code may not construct.
PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*);

}  // namespace hx::py
