// The other half of the whole-process start-up measurement: an empty QMainWindow of the main
// window's size, built with the same flags, started, painted once and ended the same way.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(673, 446 + 20);
    window.show();
    return app.exec();
}
