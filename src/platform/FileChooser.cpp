#include "platform/FileChooser.h"

#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/SystemText.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <dirent.h>
#include <fnmatch.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dialogs {

namespace {

// The working folder's bytes ("/" when it cannot be had).
std::string WorkingFolder()
{
    std::string buf(256, '\0');
    for (;;) {
        if (getcwd(buf.data(), buf.size()))
            return std::string(buf.c_str());
        if (errno != ERANGE || buf.size() > (1u << 20))
            return "/";
        buf.resize(buf.size() * 2);
    }
}

// The path made absolute and written without "." and ".." parts or
// doubled slashes.
std::string Cleaned(const std::string &path)
{
    const std::string whole = !path.empty() && path.front() == '/' ? path : WorkingFolder() + "/" + path;
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= whole.size()) {
        size_t end = whole.find('/', from);
        if (end == std::string::npos)
            end = whole.size();
        const std::string part = whole.substr(from, end - from);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = end + 1;
    }
    std::string out;
    for (const std::string &p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string Joined(const std::string &folder, const std::string &name)
{
    if (!name.empty() && name.front() == '/')
        return Cleaned(name);
    return Cleaned(folder == "/" ? "/" + name : folder + "/" + name);
}

bool IsFolder(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name as a list shows it: as the program's boxes show names, without
// the isolate around it.
QString Shown(const std::string &bytes) { return ShownWords(systemtext::Name(bytes)); }

// The patterns of a filter as QtFilterList gives it: the blank-separated
// list inside its last parentheses.
std::vector<std::string> PatternsOf(const std::string &filter)
{
    std::vector<std::string> out;
    const size_t open = filter.rfind('(');
    const size_t close = filter.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return out;
    const std::string list = filter.substr(open + 1, close - open - 1);
    size_t from = 0;
    while (from < list.size()) {
        size_t end = list.find(' ', from);
        if (end == std::string::npos)
            end = list.size();
        if (end > from)
            out.push_back(list.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

std::string DescriptionOf(const std::string &filter)
{
    const size_t open = filter.rfind(" (");
    return open == std::string::npos ? filter : filter.substr(0, open);
}

std::function<void()> g_beforeList;   // set and copied on the interface thread
std::atomic<int> g_readsUnderway{0};

} // namespace

// What a read shares with its dialog: the dialog, while it is there. The
// read posts its entries to it under the lock; the dialog, going, clears
// it under the lock, so nothing is posted to a dialog that is gone, and
// the dialog never waits for a read.
struct FileChooser::Link {
    std::mutex lock;
    FileChooser *to = nullptr;
};

void FileChooser::SetBeforeListForTest(std::function<void()> hook) { g_beforeList = std::move(hook); }

int FileChooser::ReadsUnderwayForTest() { return g_readsUnderway.load(); }

FileChooser::FileChooser(QWidget *owner, const QString &title, Mode mode) : QDialog(owner), mode_(mode)
{
    setWindowTitle(title);
    setModal(true);
    auto *grid = new QGridLayout(this);

    auto *lookInLabel = new QLabel(QStringLiteral("Look in:"), this);
    lookIn_ = new QLineEdit(this);
    lookIn_->setObjectName(QStringLiteral("lookInEdit"));
    lookIn_->setReadOnly(true);
    lookIn_->setFocusPolicy(Qt::ClickFocus);
    lookInLabel->setBuddy(lookIn_);
    auto *up = new QToolButton(this);
    up->setObjectName(QStringLiteral("toParentButton"));
    up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    up->setToolTip(QStringLiteral("Up One Level"));
    up->setAccessibleName(up->toolTip());
    connect(up, &QToolButton::clicked, this, [this] {
        const size_t slash = folder_.find_last_of('/');
        Go(slash == 0 || slash == std::string::npos ? "/" : folder_.substr(0, slash));
    });
    auto *top = new QHBoxLayout;
    top->addWidget(lookInLabel);
    top->addWidget(lookIn_, 1);
    top->addWidget(up);
    grid->addLayout(top, 0, 0, 1, 3);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("listView"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->installEventFilter(this);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) { Activate(item); });
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        const Entry *e = EntryOf(item);
        if (e && (!e->folder || mode_ == Mode::Folder))
            name_->setText(e->shown);
    });
    grid->addWidget(list_, 1, 0, 1, 3);

    auto *nameLabel = new QLabel(mode == Mode::Folder ? QStringLiteral("Folder:") : QStringLiteral("File name:"), this);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("fileNameEdit"));
    nameLabel->setBuddy(name_);
    accept_ = new QPushButton(mode == Mode::Open   ? QStringLiteral("&Open")
                              : mode == Mode::Save ? QStringLiteral("&Save")
                                                   : QStringLiteral("&Choose"),
                              this);
    accept_->setObjectName(QStringLiteral("acceptButton"));
    accept_->setDefault(true);
    connect(accept_, &QPushButton::clicked, this, [this] { Take(); });
    grid->addWidget(nameLabel, 2, 0);
    grid->addWidget(name_, 2, 1);
    grid->addWidget(accept_, 2, 2);

    auto *typeLabel = new QLabel(QStringLiteral("Files of type:"), this);
    types_ = new QComboBox(this);
    types_->setObjectName(QStringLiteral("fileTypeCombo"));
    typeLabel->setBuddy(types_);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(types_, &QComboBox::currentIndexChanged, this, [this] {
        typedPattern_.clear();
        List();
    });
    grid->addWidget(typeLabel, 3, 0);
    grid->addWidget(types_, 3, 1);
    grid->addWidget(cancel, 3, 2);
    if (mode == Mode::Folder) {
        typeLabel->hide();
        types_->hide();
    }
    grid->setColumnStretch(1, 1);
    resize(560, 380);
    name_->setFocus();
    link_ = std::make_shared<Link>();
    link_->to = this;
    Go(WorkingFolder());
}

FileChooser::~FileChooser()
{
    const std::lock_guard<std::mutex> hold(link_->lock);
    link_->to = nullptr;
}

void FileChooser::SetFilters(const std::vector<std::string> &filters, int index)
{
    const QSignalBlocker quiet(types_);
    types_->clear();
    patterns_.clear();
    for (const std::string &f : filters) {
        types_->addItem(FromAnsi(DescriptionOf(f)));
        patterns_.push_back(PatternsOf(f));
    }
    if (!filters.empty())
        types_->setCurrentIndex(index >= 0 && index < int(filters.size()) ? index : 0);
    List();
}

void FileChooser::SetFolder(const std::string &folder)
{
    // Judged by the read, away from the window: not a folder, the dialog
    // goes back to the folder it showed.
    const std::string before = folder_;
    Go(Cleaned(folder), before);
}

void FileChooser::SetFileName(const std::string &name)
{
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) {
        SetFolder(slash == 0 ? "/" : name.substr(0, slash));
        name_->setText(Shown(name.substr(slash + 1)));
    } else {
        name_->setText(Shown(name));
    }
}

bool FileChooser::Matches(const std::string &name) const
{
    if (!typedPattern_.empty())
        return fnmatch(typedPattern_.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    const int type = types_->currentIndex();
    if (type < 0 || size_t(type) >= patterns_.size() || patterns_[size_t(type)].empty())
        return true;
    for (const std::string &p : patterns_[size_t(type)])
        if (fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
            return true;
    return false;
}

void FileChooser::Go(const std::string &folder, const std::string &orBack)
{
    folder_ = folder;
    lookIn_->setText(FromAnsi(systemtext::Name(folder_)));
    Read(orBack);
}

void FileChooser::Read(const std::string &orBack)
{
    ++generation_;
    ++fill_;
    listed_ = false;
    filling_ = false;
    announce_ = false;
    read_.reset();
    entries_.clear();
    {
        const QSignalBlocker quiet(list_);
        list_->clear();
        // Nothing to pick: it stands for no entry.
        auto *reading = new QListWidgetItem(QString::fromUtf8("Reading\u2026"));
        reading->setFlags(Qt::NoItemFlags);
        list_->addItem(reading);
    }
    struct Job {
        std::string folder;
        bool foldersOnly;
        uint64_t generation;
        std::shared_ptr<Link> link;
        QPointer<FileChooser> dialog;
        std::function<void()> before;
        std::string orBack;
    };
    Job job{folder_, mode_ == Mode::Folder, generation_, link_, QPointer<FileChooser>(this), g_beforeList, orBack};
    ++g_readsUnderway;
    // On its own: a read that hangs keeps nothing waiting for it, neither
    // the window nor the dialog's end. It touches only what the job holds.
    auto read = [job = std::move(job)]() mutable {
        if (job.before)
            job.before();
        auto entries = std::make_shared<std::vector<Entry>>();
        const bool back = !job.orBack.empty() && !IsFolder(job.folder);
        if (DIR *d = back ? nullptr : opendir(job.folder.c_str())) {
            while (const dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                // Hidden, as in the desktop's own dialogs.
                if (name.empty() || name.front() == '.')
                    continue;
                struct stat st {};
                const bool folder = fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
                if (!folder && job.foldersOnly)
                    continue;
                entries->push_back({name, Shown(name), folder});
            }
            closedir(d);
        }
        std::sort(entries->begin(), entries->end(), [](const Entry &a, const Entry &b) {
            if (a.folder != b.folder)
                return a.folder;
            const int c = QString::localeAwareCompare(a.shown, b.shown);
            return c != 0 ? c < 0 : a.bytes < b.bytes;
        });
        {
            const std::lock_guard<std::mutex> hold(job.link->lock);
            if (job.link->to)
                QMetaObject::invokeMethod(
                    job.link->to,
                    [dialog = job.dialog, generation = job.generation, back = back ? job.orBack : std::string(),
                     entries = std::shared_ptr<const std::vector<Entry>>(std::move(entries))] {
                        if (dialog && back.empty())
                            dialog->Arrived(generation, entries);
                        else if (dialog)
                            dialog->Back(generation, back);
                    },
                    Qt::QueuedConnection);
        }
        job = Job{};
        --g_readsUnderway;
    };
    try {
        std::thread(std::move(read)).detach();
    } catch (const std::system_error &e) {
        --g_readsUnderway;
        Arrived(generation_, std::make_shared<const std::vector<Entry>>());
        Dialogs::MessageBox(this,
                            "The folder " + systemtext::Name(folder_) + " cannot be read: " +
                                systemtext::Reason(e.code().value()) + ".",
                            ToAnsi(windowTitle()), Button::OK, Icon::Warning, Button::OK);
    }
}

void FileChooser::Back(uint64_t generation, const std::string &folder)
{
    if (generation == generation_)
        Go(folder);
}

void FileChooser::Arrived(uint64_t generation, std::shared_ptr<const std::vector<Entry>> entries)
{
    if (generation != generation_)
        return;   // of a folder left since
    read_ = std::move(entries);
    listed_ = true;
    announce_ = true;
    List();
}

void FileChooser::List()
{
    if (!listed_)
        return;   // "Reading…" stands until the entries are in
    ++fill_;      // a fill for the file type before stops
    entries_.clear();
    {
        const QSignalBlocker quiet(list_);
        list_->clear();
    }
    Fill(fill_, 0);
}

void FileChooser::Fill(uint64_t fill, size_t from)
{
    if (fill != fill_)
        return;
    // A folder of very many entries fills the list a part at a time, the
    // window taking its events between the parts.
    constexpr qint64 kPartMs = 20;
    QElapsedTimer took;
    took.start();
    const QSignalBlocker quiet(list_);
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    size_t i = from;
    for (; i < read_->size(); ++i) {
        if ((i - from) % 256 == 255 && took.elapsed() >= kPartMs)
            break;
        const Entry &e = (*read_)[i];
        if (!e.folder && !Matches(e.bytes))
            continue;
        entries_.push_back(e);
        list_->addItem(new QListWidgetItem(e.folder ? folderIcon : fileIcon, e.shown));
    }
    filling_ = i < read_->size();
    if (filling_) {
        QTimer::singleShot(0, this, [this, fill, i] { Fill(fill, i); });
        return;
    }
    if (announce_) {
        announce_ = false;
        emit Listed();
    }
}

const FileChooser::Entry *FileChooser::EntryOf(const QListWidgetItem *item) const
{
    const int row = item ? list_->row(item) : -1;
    return row >= 0 && size_t(row) < entries_.size() ? &entries_[size_t(row)] : nullptr;
}

void FileChooser::Activate(QListWidgetItem *item)
{
    const Entry *e = EntryOf(item);
    if (!e)
        return;
    const std::string path = Joined(folder_, e->bytes);
    if (e->folder) {
        name_->clear();
        Go(path);
    } else {
        Choose(path);
    }
}

bool FileChooser::TypedBytes(std::string &bytes) const
{
    const QString text = name_->text();
    // A listed name as shown: that entry's own bytes.
    for (const Entry &e : entries_)
        if (e.shown == text) {
            bytes = e.bytes;
            return true;
        }
    bytes = LocalBytes(text);
    if (LocalText(bytes) == text)
        return true;
    Dialogs::MessageBox(const_cast<FileChooser *>(this),
                        "The name cannot be written in the character set of this system's locale (" +
                            systemtext::Embed(nl_langinfo(CODESET)) + ").\nChoose another name.",
                        ToAnsi(windowTitle()), Button::OK, Icon::Warning, Button::OK);
    return false;
}

void FileChooser::Take()
{
    if (name_->text().isEmpty()) {
        if (mode_ == Mode::Folder)
            Choose(folder_);
        return;
    }
    std::string typed;
    if (!TypedBytes(typed))
        return;
    // A pattern typed lists the files it matches (as the file types do).
    if (typed.find_first_of("*?") != std::string::npos && typed.find('/') == std::string::npos &&
        mode_ != Mode::Folder) {
        typedPattern_ = typed;
        List();
        return;
    }
    const std::string path = Joined(folder_, typed);
    // A folder typed is opened (chosen, when a folder is asked for).
    if (IsFolder(path) && mode_ != Mode::Folder) {
        name_->clear();
        Go(path);
        return;
    }
    Choose(path);
}

void FileChooser::Choose(const std::string &path)
{
    chosen_ = path;
    accept();
}

bool FileChooser::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the list opens the folder or takes the file there, and
    // presses no button besides.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (QListWidgetItem *item = list_->currentItem(); EntryOf(item))
                Activate(item);
            else
                Take();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace Dialogs
