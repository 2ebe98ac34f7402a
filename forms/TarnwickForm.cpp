// Compiles the generated forms once, so that a broken form fails here
// rather than in the main window.
#include "TarnwickForm.h"

#include <type_traits>

// The form is nothing but its widget pointers, one per widget.
static_assert(std::is_trivially_copyable<TarnwickForm>::value && !std::is_polymorphic<TarnwickForm>::value,
              "TarnwickForm holds only pointers");
static_assert(sizeof(TarnwickForm) == 404 * sizeof(QWidget *), "the form has 404 widgets");
