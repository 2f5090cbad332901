#include "form2.h"

namespace kelvane::qt {

Form2::Form2(std::function<void()> showStartScreen, QWidget* parent)
    : QWidget(parent), showStartScreen_(std::move(showStartScreen)) {}

void Form2::OpenFromStart() { show(); }

}  // namespace kelvane::qt
