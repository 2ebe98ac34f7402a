// Compiles the generated form once, so that a broken Tarnwick.ui fails here
// rather than in the main window.
#include "ui_Tarnwick.h"

#include <type_traits>

// The form class is nothing but its widget pointers, one per widget.
static_assert(std::is_standard_layout<Ui_TarnwickClass>::value, "Ui_TarnwickClass holds only pointers");
static_assert(sizeof(Ui_TarnwickClass) == 404 * sizeof(QWidget *), "the form has 404 widgets");
