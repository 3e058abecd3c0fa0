/*
 * Creates type objects from their specifications and supplies the tp_new that answers construction
 * from Python with a TypeError.
 */
#include "py_type.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace hx::py {

PyTypeObject* create_type(PyType_Spec* spec) {
  PyObject* type = PyType_FromSpec(spec);
  if (type == nullptr) {
    // Printing also clears the pending Python exception, leaving the C++ one below to carry the
    // failure.
    PyErr_Print();
    const char* dot = std::strrchr(spec->name, '.');
    throw std::runtime_error(std::string("failed to create type object for ") + (dot ? dot + 1 : spec->name));
  }
  return reinterpret_cast<PyTypeObject*>(type);  // held for the life of the process
}

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__");
  if (name == nullptr) return nullptr;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name);
  Py_DECREF(name);
  return nullptr;
}

}  // namespace hx::py
