// Kelvane-1: the front end. It opens on the start screen; the working directory is where
// joken.dat is written, the engine runs and the result files are listed.
#include <QApplication>
#include <QStyleFactory>

#include "frontend/qt/form1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // The start screen ends the program; hiding the last window on the way between screens must not.
  QApplication::setQuitOnLastWindowClosed(false);
  kelvane::qt::Form1 start;
  start.Show();
  return app.exec();
}
