#pragma once
// A Queue Manager run over many discs: the main, grabbing, options and queue
// windows wired as at start-up in the program folder MIXDECK_HOME names,
// the settings aimed at an HTTP database server on a loopback port, and a
// queue of discs that server finds (the scripted server with "found", or
// NginxDatabase). The caller presses the queue window's buttons.
#include "common/TestUtil.h"
#include "compilation/Catalogue.h"
#include "compilation/Main.h"
#include "discdb/AddCD.h"
#include "discdb/CDDB.h"
#include "discdb/CDDBOptions.h"
#include "discdb/Queue.h"
#include "platform/IniFiles.h"
#include "ui_AddCD.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace discdbtest {

// A queue entry not asked for yet: three tracks, ten minutes.
inline std::string queuedEntry(const std::string &pid, const std::string &id)
{
    return "[" + pid + "]\r\ndiscid=" + id +
           "\r\nTotalTracks=3\r\ncategory=N/A\r\nqueried=No\r\nfounded=N/A\r\n"
           "trkframeoffs=150 20000 40000 600\r\ntpt=10:00\r\n";
}

// The disc ids of a queue of n discs.
inline std::vector<std::string> queueIds(int n)
{
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
        char id[9];
        std::snprintf(id, sizeof id, "1b02%04x", unsigned(i) & 0xFFFFu);
        ids.push_back(id);
    }
    return ids;
}

class QueueRun {
public:
    // folder: the program folder (MIXDECK_HOME); port: the HTTP server's;
    // ids: the discs of the queue.
    QueueRun(const std::string &folder, int port, const std::vector<std::string> &discIds) : ids(discIds)
    {
        for (size_t i = 0; i < ids.size(); ++i) {
            char pid[17];
            std::snprintf(pid, sizeof pid, "000000000011%04X", unsigned(i) & 0xFFFFu);
            pids.push_back(pid);
        }
        std::string queue;
        for (size_t i = 0; i < ids.size(); ++i)
            queue += queuedEntry(pids[i], ids[i]);
        testutil::writeFile(folder + "/Queue.ini", queue);
        cddbopts::CDDBOptions o = cddbopts::DefaultOptions();
        o.HTTPServerList = {"127.0.0.1 N000.00 W000.00 Test server"};
        o.CGIPathList = {"/~cddb/cddb.cgi"};
        o.HTTPPortList = {std::to_string(port)};
        o.UseHTTP = true;
        o.ServerToUse = 0;
        o.UserEmail = "user@example.org";
        o.TimeOut = "10";
        cddbopts::SaveOptions(folder + "/CDDB.ini", o);
        main_ = std::make_unique<TMainForm>();
        grab_ = std::make_unique<TGrabCDForm>();
        options_ = std::make_unique<TCDDBOptForm>(main_->CDDBIniFile, grab_->ui->CategBox);
        grab_->LoadSettings = [this] { options_->LoadCDDBOptions(); };
        main_->GrabCDForm = grab_.get();
        main_->CDDBOptForm = options_.get();
        queue_ = std::make_unique<TQueueForm>();
        queue_->LoadSettings = [this] { options_->LoadCDDBOptions(); };
        queue_->Settings = [this] { return options_->Options(); };
        main_->QueueForm = queue_.get();
    }
    ~QueueRun()
    {
        main_->QueueForm = nullptr;
        queue_.reset();
        options_.reset();
        grab_.reset();
        main_.reset();
    }
    QueueRun(const QueueRun &) = delete;
    QueueRun &operator=(const QueueRun &) = delete;

    // The queue window, shown (it reads the queue file as it shows).
    TQueueForm &queue()
    {
        queue_->show();
        return *queue_;
    }
    // How many of the discs the catalogue holds as the server gave them.
    int saved() const
    {
        TMemIniFile catalogue(main_->CatalogueFile);
        int n = 0;
        for (size_t i = 0; i < ids.size(); ++i)
            n += catalogue.ReadString(pids[i], catalogue::kArtist, "") == "Artist " + ids[i];
        return n;
    }

    std::vector<std::string> ids, pids;

private:
    std::unique_ptr<TMainForm> main_;
    std::unique_ptr<TGrabCDForm> grab_;
    std::unique_ptr<TCDDBOptForm> options_;
    std::unique_ptr<TQueueForm> queue_;
};

} // namespace discdbtest
