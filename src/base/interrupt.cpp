/*
 * Keeps one check pointer per thread, which a scope object sets and its destructor puts back, so
 * nested scopes must end in reverse order. The queries take a null pointer as no request to stop.
 */
#include "base/interrupt.h"

namespace hx {
namespace {

thread_local InterruptCheck* t_check = nullptr;

}  // namespace

// Only the address is kept, so the check must outlive this object.
ScopedInterruptCheck::ScopedInterruptCheck(InterruptCheck& check) : previous_(t_check) { t_check = &check; }

ScopedInterruptCheck::~ScopedInterruptCheck() { t_check = previous_; }

bool interrupt_check_installed() { return t_check != nullptr; }

bool interrupt_requested() { return t_check != nullptr && t_check->requested(); }

Error interrupted_error() { return Error::interrupted("the call was stopped by its caller"); }

Error unless_interrupted(Error bound) {
  if (t_check != nullptr && t_check->requested_now()) return interrupted_error();
  return bound;
}

Status check_interrupt() {
  if (interrupt_requested()) return fail(interrupted_error());
  return {};
}

Status check_interrupt_now() {
  if (t_check != nullptr && t_check->requested_now()) return fail(interrupted_error());
  return {};
}

}  // namespace hx
