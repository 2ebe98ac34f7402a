// An image-format plugin as someone might leave one in a folder the program
// is started from. Loading it is running its code: it leaves a mark then.
#include <QImageIOPlugin>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void LeaveMark()
{
    const char* mark = std::getenv("TARNWICK_PLANTED_MARK");
    if (!mark || !*mark) return;
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char line[] = "loaded\n";
    ssize_t ignored = ::write(fd, line, sizeof(line) - 1);
    (void)ignored;
    ::close(fd);
}

}  // namespace

// Claims the format of the program's skin images, so that any image the
// program reads would go to it; it reads none itself.
class PlantedImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "planted_plugin.json")
public:
    Capabilities capabilities(QIODevice*, const QByteArray&) const override { return {}; }
    QImageIOHandler* create(QIODevice*, const QByteArray& = QByteArray()) const override { return nullptr; }
};

#include "planted_plugin.moc"
