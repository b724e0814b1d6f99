#include "platform/FileChooser.h"

#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/SystemText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <langinfo.h>
#include <pwd.h>
#include <sys/eventfd.h>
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

// The user's home folder: $HOME's bytes, or the password database's when
// HOME is not set.
std::string HomeFolder()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buf(16384);
    passwd pw {};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    return "/";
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

// The key that orders a name in the locale's collation (strxfrm: the C
// library's, safe on any thread).
std::string CollationKey(const std::string &name)
{
    std::string key(name.size() * 4 + 16, '\0');
    size_t n = strxfrm(key.data(), name.c_str(), key.size());
    if (n >= key.size()) {
        key.assign(n + 1, '\0');
        n = strxfrm(key.data(), name.c_str(), key.size());
        if (n >= key.size())
            n = key.size() - 1;
    }
    key.resize(n);
    return key;
}

// A listing's budget: so many entries, so many bytes of names. A folder
// holding more is listed as far as the budget goes.
constexpr size_t kEntryBudget = 1000000;
constexpr size_t kNameBytesBudget = size_t(64) << 20;
// How long the list is filled before the window takes its events again.
constexpr qint64 kPartMs = 15;
// How often the types looked up after the listing are handed over, after
// the first few, each handed over as soon as it is known.
constexpr auto kTypesEvery = std::chrono::milliseconds(100);
constexpr size_t kTypesAtOnce = 16;

std::function<void()> g_beforeList;   // set and copied on the interface thread
std::atomic<int> g_underway{0};
std::atomic<size_t> g_entryBudget{0};

} // namespace

// What a thread's work hands to the window. Plain data only: made on the
// thread, taken over under the link's lock, used and released on the
// window's thread.
struct FileChooser::Outcome {
    enum class Kind { Listing, Types, NotAFolder, Made, Renamed };
    Kind kind = Kind::Listing;
    uint64_t generation = 0;   // of the read, or of the folder shown when asked
    std::string folder;        // NotAFolder: where to go instead; Made, Renamed: where
    std::vector<std::pair<std::string, Type>> entries;   // Listing, in collation order
    std::vector<std::pair<size_t, Type>> types;          // Types: index in the listing
    bool whole = true;         // Listing: false when cut at the budget
    int err = 0;               // the C library's error number, 0 when it went well
    std::string name, to;      // Made: the name made; Renamed: from and to; NotAFolder: the file to take
};

// What the threads share with their window: the outcomes not taken yet and
// the descriptor that wakes the window. Each thread holds it while it
// works, so it stays as long as any of them (the window going leaves it to
// the last); nothing of it belongs to the toolkit.
struct FileChooser::Link {
    std::mutex lock;
    std::vector<Outcome> done;
    int wake = -1;   // an eventfd the window watches
    int wakeError = 0;
    Link()
    {
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            wakeError = errno;
    }
    ~Link()
    {
        if (wake >= 0)
            ::close(wake);
    }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;
    void Post(Outcome &&o)
    {
        const std::lock_guard<std::mutex> hold(lock);
        done.push_back(std::move(o));
        const uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }
};

// The editor of a new folder's name in the list: Enter renames, Escape
// keeps the name; neither reaches the dialog's buttons.
class FileChooser::NameEditor : public QStyledItemDelegate {
public:
    explicit NameEditor(FileChooser *dialog) : QStyledItemDelegate(dialog), dialog_(dialog) {}
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *edit = new QLineEdit(parent);
        edit->setObjectName(QStringLiteral("renameEdit"));
        return edit;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *edit = static_cast<QLineEdit *>(editor);
        edit->setText(index.data().toString());
        edit->selectAll();
    }
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        // The list shows the new name once the folder has it.
        const Entry *e = dialog_->EntryOf(dialog_->list_->item(index.row()));
        if (!e)
            return;
        const std::string from = e->bytes;
        const QString to = static_cast<QLineEdit *>(editor)->text();
        QTimer::singleShot(0, dialog_, [dialog = dialog_, from, to] { dialog->Rename(from, to); });
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *editor = qobject_cast<QWidget *>(object);
        if (editor && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                return true;
            }
            if (key == Qt::Key_Escape) {
                emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    FileChooser *dialog_;
};

void FileChooser::SetBeforeListForTest(std::function<void()> hook) { g_beforeList = std::move(hook); }

int FileChooser::ReadsUnderwayForTest() { return g_underway.load(); }

void FileChooser::SetEntryBudgetForTest(size_t entries) { g_entryBudget = entries; }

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
    auto tool = [this](const char *name, QStyle::StandardPixmap icon, const QString &tip) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        return b;
    };
    auto *up = tool("toParentButton", QStyle::SP_FileDialogToParent, QStringLiteral("Up One Level"));
    connect(up, &QToolButton::clicked, this, [this] { Up(); });
    auto *home = tool("homeButton", QStyle::SP_DirHomeIcon, QStringLiteral("Home"));
    connect(home, &QToolButton::clicked, this, [this] { Home(); });
    auto *newFolder = tool("newFolderButton", QStyle::SP_FileDialogNewFolder, QStringLiteral("Create New Folder"));
    connect(newFolder, &QToolButton::clicked, this, [this] { NewFolder(); });
    auto *top = new QHBoxLayout;
    top->addWidget(lookInLabel);
    top->addWidget(lookIn_, 1);
    top->addWidget(up);
    top->addWidget(home);
    top->addWidget(newFolder);
    grid->addLayout(top, 0, 0, 1, 3);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("listView"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows of one height: a part of a large folder added lays out at once,
    // without measuring every row again.
    list_->setUniformItemSizes(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto *editor = new NameEditor(this);
    list_->setItemDelegate(editor);
    connect(editor, &QAbstractItemDelegate::closeEditor, this, [this] { editing_ = false; });
    list_->installEventFilter(this);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) { Activate(item); });
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        Entry *e = EntryOf(item);
        if (e && (e->type != Type::Folder || mode_ == Mode::Folder)) {
            picked_ = Picked{e->bytes, ShownOf(*e), e->type};
            name_->setText(picked_->shown);
        }
    });
    grid->addWidget(list_, 1, 0, 1, 3);

    hidden_ = new QCheckBox(QStringLiteral("Show hidden files"), this);
    hidden_->setObjectName(QStringLiteral("showHiddenCheck"));
    connect(hidden_, &QCheckBox::toggled, this, [this] { List(); });
    grid->addWidget(hidden_, 2, 0, 1, 3, Qt::AlignLeft);

    auto *nameLabel = new QLabel(mode == Mode::Folder ? QStringLiteral("Folder:") : QStringLiteral("File name:"), this);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("fileNameEdit"));
    nameLabel->setBuddy(name_);
    // A row's bytes go with the field while it holds the row's text.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (picked_ && text != picked_->shown)
            picked_.reset();
    });
    accept_ = new QPushButton(mode == Mode::Open   ? QStringLiteral("&Open")
                              : mode == Mode::Save ? QStringLiteral("&Save")
                                                   : QStringLiteral("&Choose"),
                              this);
    accept_->setObjectName(QStringLiteral("acceptButton"));
    accept_->setDefault(true);
    connect(accept_, &QPushButton::clicked, this, [this] { Take(); });
    grid->addWidget(nameLabel, 3, 0);
    grid->addWidget(name_, 3, 1);
    grid->addWidget(accept_, 3, 2);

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
    grid->addWidget(typeLabel, 4, 0);
    grid->addWidget(types_, 4, 1);
    grid->addWidget(cancel, 4, 2);
    if (mode == Mode::Folder) {
        typeLabel->hide();
        types_->hide();
    }
    grid->setColumnStretch(1, 1);

    auto *parent = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Up), this);
    connect(parent, &QShortcut::activated, this, [this] { Up(); });
    auto *again = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(again, &QShortcut::activated, this, [this] { Refresh(true); });

    folderIcon_ = std::make_unique<QIcon>(style()->standardIcon(QStyle::SP_DirIcon));
    fileIcon_ = std::make_unique<QIcon>(style()->standardIcon(QStyle::SP_FileIcon));
    resize(560, 400);
    name_->setFocus();

    link_ = std::make_shared<Link>();
    if (link_->wake >= 0) {
        wake_ = new QSocketNotifier(link_->wake, QSocketNotifier::Read, this);
        connect(wake_, &QSocketNotifier::activated, this, [this] { TakeOutcomes(); });
    }
    // The working folder until another is set; read when the dialog shows
    // without one.
    folder_ = WorkingFolder();
    lookIn_->setText(Shown(folder_));
}

FileChooser::~FileChooser()
{
    // The watch goes before the descriptor can (the link may outlive the
    // dialog with a read still under way, or go with it).
    delete wake_;
    wake_ = nullptr;
}

int FileChooser::Start(std::function<void(Link &)> work)
{
    if (link_->wake < 0)
        return link_->wakeError ? link_->wakeError : EMFILE;
    ++g_underway;
    try {
        // On its own: work that hangs keeps nothing waiting for it, neither
        // the window nor the dialog's end. It touches only what it holds.
        std::thread([link = link_, work = std::move(work)]() mutable {
            work(*link);
            work = nullptr;
            link.reset();
            --g_underway;
        }).detach();
        return 0;
    } catch (const std::system_error &e) {
        --g_underway;
        return e.code().value() ? e.code().value() : EAGAIN;
    }
}

void FileChooser::TakeOutcomes()
{
    uint64_t count = 0;
    (void)!::read(link_->wake, &count, sizeof count);
    std::vector<Outcome> done;
    {
        const std::lock_guard<std::mutex> hold(link_->lock);
        done.swap(link_->done);
    }
    for (Outcome &o : done)
        Handle(o);
    // Listed once for all that came in together.
    if (relist_) {
        relist_ = false;
        List();
    }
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
    if (slash != std::string::npos)
        SetFolder(slash == 0 ? "/" : name.substr(0, slash));
    const std::string bytes = slash == std::string::npos ? name : name.substr(slash + 1);
    picked_ = Picked{bytes, Shown(bytes), Type::Unknown};
    name_->setText(picked_->shown);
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

bool FileChooser::Shows(const Entry &e) const
{
    if (e.bytes.front() == '.' && !hidden_->isChecked())
        return false;
    if (e.type == Type::Folder)
        return true;
    // The folder dialog lists folders only; an entry whose type is still
    // being looked up shows once it is known to be one.
    return mode_ != Mode::Folder && Matches(e.bytes);
}

void FileChooser::Go(const std::string &folder, const std::string &orBack, bool pick)
{
    folder_ = folder;
    lookIn_->setText(Shown(folder_));
    Read(true, orBack, pick);
}

void FileChooser::Up()
{
    const size_t slash = folder_.find_last_of('/');
    Go(slash == 0 || slash == std::string::npos ? "/" : folder_.substr(0, slash));
}

void FileChooser::Home() { Go(Cleaned(HomeFolder())); }

void FileChooser::Read(bool fresh, const std::string &orBack, bool pick)
{
    ++generation_;
    reading_ = true;
    if (fresh) {
        ++fill_;
        listed_ = false;
        filling_ = false;
        announce_ = false;
        read_.clear();
        rows_.clear();
        restore_.reset();
        select_ = editAfterFill_ = false;
        const QSignalBlocker quiet(list_);
        list_->clear();
        // Nothing to pick: it stands for no entry.
        auto *reading = new QListWidgetItem(QString::fromUtf8("Reading\u2026"));
        reading->setFlags(Qt::NoItemFlags);
        list_->addItem(reading);
    }
    const uint64_t generation = generation_;
    const size_t budget = g_entryBudget.load() ? g_entryBudget.load() : kEntryBudget;
    const int err = Start([folder = folder_, orBack, pick, generation, budget, before = g_beforeList](Link &link) {
        // The C library only, from here on.
        if (before)
            before();
        Outcome o;
        o.generation = generation;
        DIR *d = opendir(folder.c_str());
        if (!d) {
            o.err = errno;
            if (!orBack.empty() && (o.err == ENOENT || o.err == ENOTDIR)) {
                o.kind = Outcome::Kind::NotAFolder;
                o.folder = orBack;
                if (pick)
                    o.name = folder;
            }
            link.Post(std::move(o));
            return;
        }
        struct Found {
            std::string bytes, key;
            Type type;
        };
        std::vector<Found> found;
        size_t nameBytes = 0;
        for (;;) {
            errno = 0;
            const dirent *e = readdir(d);
            if (!e) {
                o.err = errno;
                break;
            }
            const size_t length = std::strlen(e->d_name);
            if ((length == 1 && e->d_name[0] == '.') || (length == 2 && e->d_name[0] == '.' && e->d_name[1] == '.'))
                continue;
            if (found.size() >= budget || nameBytes + length > kNameBytesBudget) {
                o.whole = false;
                break;
            }
            nameBytes += length;
            // The type the folder gives; a link, or an entry of a file
            // system that gives none, is looked up after the listing.
            const Type type = e->d_type == DT_DIR                              ? Type::Folder
                              : e->d_type == DT_LNK || e->d_type == DT_UNKNOWN ? Type::Unknown
                                                                               : Type::File;
            found.push_back({std::string(e->d_name, length), std::string(), type});
        }
        for (Found &f : found)
            f.key = CollationKey(f.bytes);
        std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
            return a.key != b.key ? a.key < b.key : a.bytes < b.bytes;
        });
        std::vector<size_t> unknown;
        o.entries.reserve(found.size());
        for (Found &f : found) {
            if (f.type == Type::Unknown)
                unknown.push_back(o.entries.size());
            o.entries.emplace_back(std::move(f.bytes), f.type);
        }
        found = {};
        // The names the lookups need, kept before the listing is handed over.
        std::vector<std::string> names;
        names.reserve(unknown.size());
        for (const size_t i : unknown)
            names.push_back(o.entries[i].first);
        link.Post(std::move(o));

        Outcome types;
        types.kind = Outcome::Kind::Types;
        types.generation = generation;
        auto last = std::chrono::steady_clock::now();
        for (size_t k = 0; k < unknown.size(); ++k) {
            struct stat st {};
            const bool folderThere = fstatat(dirfd(d), names[k].c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
            types.types.emplace_back(unknown[k], folderThere ? Type::Folder : Type::File);
            // The first few at once (the next may be one that hangs), the
            // rest a batch at a time.
            if (k < kTypesAtOnce || std::chrono::steady_clock::now() - last >= kTypesEvery) {
                link.Post(std::move(types));
                types = Outcome();
                types.kind = Outcome::Kind::Types;
                types.generation = generation;
                last = std::chrono::steady_clock::now();
            }
        }
        if (!types.types.empty())
            link.Post(std::move(types));
        closedir(d);
    });
    if (err) {
        Outcome o;
        o.generation = generation;
        o.err = err;
        Handle(o);
        relist_ = false;
        List();
    }
}

void FileChooser::Refresh(bool always)
{
    if (!always && (!listed_ || reading_))
        return;
    // Not while a name is being edited in the list: the listing would
    // take the editor away.
    if (editing_)
        return;
    if (!listed_) {
        Read(true);
        return;
    }
    Read(false);
}

void FileChooser::Handle(Outcome &o)
{
    switch (o.kind) {
    case Outcome::Kind::Listing:
        if (o.generation != generation_)
            return;   // of a folder left since, or a read begun again
        // The entry current in a listing before is current again.
        if (!restore_) {
            if (const Entry *e = EntryOf(list_->currentItem()))
                restore_ = e->bytes;
        }
        read_.clear();
        read_.reserve(o.entries.size());
        for (auto &[bytes, type] : o.entries)
            read_.push_back(Entry{std::move(bytes), type, QString()});
        readError_ = o.err;
        whole_ = o.whole;
        // A pattern typed stands for the folder it was typed in.
        if (folder_ != patternFolder_)
            typedPattern_.clear();
        listed_ = true;
        reading_ = false;
        announce_ = true;
        relist_ = true;
        return;
    case Outcome::Kind::Types: {
        if (o.generation != generation_ || !listed_)
            return;
        bool changed = false;
        for (const auto &[index, type] : o.types)
            if (index < read_.size() && read_[index].type != type) {
                read_[index].type = type;
                changed = true;
            }
        relist_ = relist_ || changed;
        return;
    }
    case Outcome::Kind::NotAFolder:
        // A late answer for a folder the dialog left does not move it.
        if (o.generation == generation_) {
            Go(o.folder);
            if (!o.name.empty())
                Choose(o.name);
        }
        return;
    case Outcome::Kind::Made:
        if (o.err) {
            Tell("A new folder cannot be made in " + systemtext::Name(o.folder) + ": " + systemtext::Reason(o.err) +
                     ".",
                 true);
            return;
        }
        if (o.folder != folder_)
            return;
        // Listed from the folder itself, selected and open for its name.
        restore_ = o.name;
        select_ = editAfterFill_ = true;
        Refresh(true);
        return;
    case Outcome::Kind::Renamed:
        if (o.err) {
            Tell(systemtext::Name(o.name) + " cannot be renamed to " + systemtext::Name(o.to) + ": " +
                     systemtext::Reason(o.err) + ".",
                 true);
            return;
        }
        if (o.folder != folder_)
            return;
        restore_ = o.to;
        select_ = true;
        Refresh(true);
        return;
    }
}

void FileChooser::List()
{
    if (!listed_)
        return;   // "Reading…" stands until the entries are in
    ++fill_;      // a fill begun before stops
    // The entry current now is current again once listed.
    if (!restore_) {
        if (const Entry *e = EntryOf(list_->currentItem()))
            restore_ = e->bytes;
    }
    rows_.clear();
    {
        const QSignalBlocker quiet(list_);
        list_->clear();
    }
    Fill(fill_, 0);
}

void FileChooser::Fill(uint64_t fill, size_t from)
{
    if (fill != fill_)
        return;   // another fill took the list
    // A folder of very many entries fills the list a part at a time, the
    // window taking its events between the parts: the folders first, then
    // the files, each in the order read.
    QElapsedTimer took;
    took.start();
    const size_t n = read_.size();
    size_t at = from;
    {
        const QSignalBlocker quiet(list_);
        for (; at < 2 * n; ++at) {
            if ((at - from) % 64 == 63 && took.elapsed() >= kPartMs)
                break;
            const bool folders = at < n;
            const size_t index = folders ? at : at - n;
            Entry &e = read_[index];
            if ((e.type == Type::Folder) != folders || !Shows(e))
                continue;
            rows_.push_back(index);
            list_->addItem(new QListWidgetItem(folders ? *folderIcon_ : *fileIcon_, ShownOf(e)));
        }
    }
    filling_ = at < 2 * n;
    if (filling_) {
        QTimer::singleShot(0, this, [this, fill, at] { Fill(fill, at); });
        return;
    }
    // What the list does not hold, said at its end (nothing to pick).
    auto note = [this](const QString &text) {
        const QSignalBlocker quiet(list_);
        auto *item = new QListWidgetItem(text);
        item->setFlags(Qt::NoItemFlags);
        list_->addItem(item);
    };
    if (readError_)
        note(FromAnsi("The folder " + systemtext::Name(folder_) + " cannot be read: " +
                      systemtext::Reason(readError_) + "."));
    if (!whole_)
        note(QStringLiteral("The folder holds more entries than the list shows (%1).").arg(read_.size()));
    if (restore_) {
        const std::string bytes = *restore_;
        const bool select = select_, edit = editAfterFill_;
        restore_.reset();
        select_ = editAfterFill_ = false;
        for (size_t row = 0; row < rows_.size(); ++row) {
            if (read_[rows_[row]].bytes != bytes)
                continue;
            QListWidgetItem *item = list_->item(int(row));
            if (select) {
                list_->setCurrentItem(item);
            } else {
                // As it was: the name field keeps what it holds.
                const QSignalBlocker quiet(list_);
                list_->setCurrentItem(item);
            }
            list_->scrollToItem(item);
            if (edit) {
                item->setFlags(item->flags() | Qt::ItemIsEditable);
                list_->setFocus();
                editing_ = true;
                list_->editItem(item);
            }
            break;
        }
    }
    if (announce_) {
        announce_ = false;
        emit Listed();
    }
}

FileChooser::Entry *FileChooser::EntryOf(const QListWidgetItem *item)
{
    const int row = item ? list_->row(item) : -1;
    return row >= 0 && size_t(row) < rows_.size() ? &read_[rows_[size_t(row)]] : nullptr;
}

const QString &FileChooser::ShownOf(Entry &e)
{
    if (e.shown.isNull())
        e.shown = Shown(e.bytes);
    return e.shown;
}

void FileChooser::NewFolder()
{
    const int err = Start([folder = folder_, generation = generation_](Link &link) {
        Outcome o;
        o.kind = Outcome::Kind::Made;
        o.generation = generation;
        o.folder = folder;
        // mkdir never replaces: a name taken is passed over.
        for (int n = 1; n <= 999; ++n) {
            const std::string name = n == 1 ? std::string("New Folder") : "New Folder " + std::to_string(n);
            if (mkdir(((folder == "/" ? std::string() : folder) + "/" + name).c_str(), 0777) == 0) {
                o.err = 0;
                o.name = name;
                break;
            }
            o.err = errno;
            if (o.err != EEXIST)
                break;
        }
        link.Post(std::move(o));
    });
    if (err)
        Tell("A new folder cannot be made in " + systemtext::Name(folder_) + ": " + systemtext::Reason(err) + ".");
}

void FileChooser::Rename(const std::string &from, const QString &to)
{
    if (to.isEmpty())
        return;   // the name stays
    const std::string bytes = LocalBytes(to);
    if (LocalText(bytes) != to) {
        Tell("The name cannot be written in the character set of this system's locale (" +
             systemtext::Embed(nl_langinfo(CODESET)) + ").\nChoose another name.");
        return;
    }
    if (bytes == from)
        return;
    if (bytes == "." || bytes == ".." || bytes.find('/') != std::string::npos) {
        Tell(systemtext::Name(bytes) + " cannot name a folder.\nChoose another name.");
        return;
    }
    const int err = Start([folder = folder_, from, bytes](Link &link) {
        Outcome o;
        o.kind = Outcome::Kind::Renamed;
        o.folder = folder;
        o.name = from;
        o.to = bytes;
        const std::string base = folder == "/" ? std::string() : folder;
        // Never over another name.
        if (renameat2(AT_FDCWD, (base + "/" + from).c_str(), AT_FDCWD, (base + "/" + bytes).c_str(),
                      RENAME_NOREPLACE) != 0)
            o.err = errno;
        link.Post(std::move(o));
    });
    if (err)
        Tell(systemtext::Name(from) + " cannot be renamed to " + systemtext::Name(bytes) + ": " +
             systemtext::Reason(err) + ".");
}

void FileChooser::Tell(const std::string &text, bool later)
{
    auto box = [this, text] {
        Dialogs::MessageBox(this, text, ToAnsi(windowTitle()), Button::OK, Icon::Warning, Button::OK);
    };
    if (later)
        QTimer::singleShot(0, this, box);
    else
        box();
}

void FileChooser::Activate(QListWidgetItem *item)
{
    const Entry *e = EntryOf(item);
    if (!e)
        return;
    const std::string path = Joined(folder_, e->bytes);
    if (e->type == Type::Folder) {
        name_->clear();
        Go(path);
    } else if (e->type == Type::Unknown) {
        // Its type still being looked up (a link into a mount that hangs,
        // say): judged by its read, away from the window; no folder, it is
        // the file taken.
        Go(path, folder_, mode_ != Mode::Folder);
    } else if (mode_ != Mode::Folder) {
        Choose(path);
    }
}

void FileChooser::Take()
{
    const QString text = name_->text();
    if (text.isEmpty()) {
        if (mode_ == Mode::Folder)
            Choose(folder_);
        return;
    }
    std::string typed;
    Type type = Type::Unknown;
    bool listed = false;   // an entry's own name
    if (picked_ && picked_->shown == text) {
        typed = picked_->bytes;
        type = picked_->type;
        listed = true;
    } else {
        // A name typed as an entry shows: that entry. Two that show alike
        // are told apart only by a click.
        const Entry *as = nullptr;
        int alike = 0;
        for (Entry &e : read_)
            if (ShownOf(e) == text) {
                as = &e;
                ++alike;
            }
        if (alike > 1) {
            Tell("More than one name in this folder shows as " + systemtext::Name(as->bytes) +
                 ".\nPick the one you mean in the list.");
            return;
        }
        if (as) {
            typed = as->bytes;
            type = as->type;
            listed = true;
        }
    }
    if (!listed) {
        // "~" and "~/..." are the home folder and what is below it.
        QString rest = text;
        std::string prefix;
        if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))) {
            prefix = Cleaned(HomeFolder());
            rest = text.mid(1);
        }
        typed = LocalBytes(rest);
        if (LocalText(typed) != rest) {
            Tell("The name cannot be written in the character set of this system's locale (" +
                 systemtext::Embed(nl_langinfo(CODESET)) + ").\nChoose another name.");
            return;
        }
        // A pattern typed lists the files it matches (as the file types do).
        if (prefix.empty() && typed.find_first_of("*?") != std::string::npos &&
            typed.find('/') == std::string::npos && mode_ != Mode::Folder) {
            typedPattern_ = typed;
            patternFolder_ = folder_;
            List();
            return;
        }
        if (!prefix.empty())
            typed = prefix + typed;
    }
    const std::string path = Joined(folder_, typed);
    // A folder typed is opened (chosen, when a folder is asked for).
    const bool folder = type == Type::Folder || (type == Type::Unknown && IsFolder(path));
    if (folder && mode_ != Mode::Folder) {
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

void FileChooser::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    if (generation_ == 0)
        Read(true);   // no folder was set: the working folder
    else if (shownBefore_)
        Refresh(false);   // shown again (after a box, or asked again)
    shownBefore_ = true;
}

void FileChooser::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    // Back from another window: what was made meanwhile is listed.
    if (isActiveWindow()) {
        if (leftInactive_)
            Refresh(false);
        leftInactive_ = false;
    } else if (isVisible()) {
        leftInactive_ = true;
    }
}

bool FileChooser::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter in the list opens the folder or takes the file there, and
        // presses no button besides.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (QListWidgetItem *item = list_->currentItem(); EntryOf(item))
                Activate(item);
            else
                Take();
            return true;
        }
        // Backspace goes to the parent folder.
        if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
            Up();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace Dialogs
