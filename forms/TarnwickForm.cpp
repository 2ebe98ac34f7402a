// Compiles the generated forms once, so that a broken form fails here
// rather than in the main window.
#include "TarnwickForm.h"

#include <type_traits>

// The form class is nothing but its widget pointers, one per widget.
static_assert(std::is_trivially_copyable<Ui_TarnwickClass>::value && !std::is_polymorphic<Ui_TarnwickClass>::value,
              "Ui_TarnwickClass holds only pointers");
static_assert(sizeof(Ui_TarnwickClass) == 404 * sizeof(QWidget *), "the form has 404 widgets");
