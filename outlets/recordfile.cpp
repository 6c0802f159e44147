#include "outlets/recordfile.h"

#include <climits>

#include "record/layout.h"

struct FileOutlet::Keeper {
    std::string path;
    bool up_to_date = false;
    // The recording; the worker's alone.
    RecordHeader header;
    unsigned rows = 0;
    std::string body;
    bool dirty = false;

    mutable std::mutex lock;  // guards the failures, which other threads read
    std::string failure;
    unsigned long failures = 0;

    std::string Write()
    {
        char why[PATH_MAX + 100];
        std::string said;
        if (WriteRecordText(path.c_str(), RecordHeaderText(header, rows), body, why, sizeof why) != SaveResult::Saved)
            said = why;
        dirty = false;
        const std::lock_guard<std::mutex> hold(lock);
        failure = said;
        if (!said.empty()) failures += 1;
        return said;
    }

    // After a change: written at once when kept up to date, unless more changes wait,
    // which the next write takes along.
    void Changed(size_t waiting)
    {
        dirty = true;
        if (up_to_date && waiting == 0) Write();
    }
};

FileOutlet::FileOutlet(std::string path, bool up_to_date) : keeper_(std::make_unique<Keeper>())
{
    keeper_->path = std::move(path);
    keeper_->up_to_date = up_to_date;
}

FileOutlet::~FileOutlet() = default;

void FileOutlet::OnRecord(const Record &record, const RecordHeader &header, unsigned)
{
    std::string line;
    PutRecordLine(CellsOf(record), &line);
    Keeper *k = keeper_.get();
    OutletWorker *w = &worker_;
    worker_.Hand([k, w, line = std::move(line), header] {
        k->header = header;
        k->body += line;
        k->rows += 1;
        k->Changed(w->Waiting());
    });
}

void FileOutlet::OnHeader(const RecordHeader &header, unsigned)
{
    Keeper *k = keeper_.get();
    OutletWorker *w = &worker_;
    worker_.Hand([k, w, header] {
        k->header = header;
        k->Changed(w->Waiting());
    });
}

void FileOutlet::OnRestart(const RecordHeader &header, const std::shared_ptr<const TableStore> &rows)
{
    Keeper *k = keeper_.get();
    OutletWorker *w = &worker_;
    worker_.Hand([k, w, header, rows] {
        k->header = header;
        k->body.clear();
        k->rows = 0;
        if (rows) {
            std::string line;
            for (int row = 0; row < rows->rows(); ++row) {
                PutRecordLine(*rows, row, &line);
                k->body += line;
            }
            k->rows = static_cast<unsigned>(rows->rows());
        }
        k->Changed(w->Waiting());
    });
}

std::string FileOutlet::SaveNow()
{
    Keeper *k = keeper_.get();
    std::string said;
    worker_.Hand([k, &said] { said = k->Write(); });
    worker_.Finish();
    return said;
}

std::string FileOutlet::LastFailure() const
{
    const std::lock_guard<std::mutex> hold(keeper_->lock);
    return keeper_->failure;
}

unsigned long FileOutlet::Failures() const
{
    const std::lock_guard<std::mutex> hold(keeper_->lock);
    return keeper_->failures;
}
