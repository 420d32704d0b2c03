// The application's error display.
#pragma once

#include <QWidget>

#include <string>

namespace kez {

// A modal box with aMessage; aBox, when given, names in the title the box whose value was refused.
void ShowErrorBox(QWidget* aParent, const std::string& aMessage, const std::string& aBox = {});

} // namespace kez
