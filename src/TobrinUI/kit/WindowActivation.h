#pragma once

class QWidget;

namespace tobrin {

// Shows the window in front of the others and gives it the focus, also when it was minimised
// or hidden: what a second start of the program asks of the running one.
void bringToFront(QWidget *window);

} // namespace tobrin
