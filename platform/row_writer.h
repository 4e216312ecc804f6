// The log file's rows stored in the background. The program hands each row
// to the writer and goes on at once; the writer's own thread writes and syncs
// the rows in order (files::append), so that a disk whose sync stalls holds
// up nothing but the rows still queued. The queue is bounded: a row that
// finds it full is dropped and reported. A row that could not be stored is
// reported by the next hand-over (or the close) for that file, so a program
// hears of it at most one row late. Emptying a reopened file, its attribute
// and its closing go through the same queue, so they keep their order with
// the rows.
#pragma once
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/files.h"

namespace platform {

// One piece of work for a file.
struct RowJob {
  enum Kind { kEmpty, kAttribute, kRow, kClose } kind = kRow;
  int file = -1;     // the descriptor, or the fake machine's handle
  std::string data;  // the row; the attribute's value
  std::string name;  // the attribute's name
};

// The queue and the errors of its files, without locking: the real writer's
// and the fake machine's alike.
class RowQueue {
 public:
  // About an hour of rows at one a second.
  static constexpr size_t kRows = 4096;
  explicit RowQueue(size_t rows = kRows) : capacity_(rows) {}

  // Queues a job; false, and nothing queued, for a row that finds
  // `capacity` rows queued already (other jobs always go in).
  bool push(RowJob job);
  bool empty() const { return jobs_.empty(); }
  const RowJob& front() const { return jobs_.front(); }
  // The front job is done, with 0 or its errno. A row's or an emptying's
  // error is kept for its file until taken, the first one only; a closed
  // file's are dropped.
  void pop(int error);
  // The error kept for a file, which is forgotten; 0 when none.
  int take_error(int file);
  // Whether jobs of the file are still queued.
  bool pending(int file) const;
  // The file is closed for the program: its errors from now on are dropped
  // (its close job follows).
  void closing(int file);
  size_t rows() const { return rows_; }
  void set_capacity(size_t rows) { capacity_ = rows; }

 private:
  std::deque<RowJob> jobs_;
  size_t rows_ = 0;
  size_t capacity_;
  std::map<int, int> errors_;
  std::set<int> closing_;
};

// The errno of a row that found the queue full.
constexpr int kQueueFull = ENOBUFS;

// The real writer: one thread, made on the first job, that does the jobs of
// the queue through `calls` (write, fdatasync, ftruncate) and the system's
// fsetxattr and close.
class RowWriter {
 public:
  explicit RowWriter(RowCalls& calls, size_t rows = RowQueue::kRows);
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  // Does the jobs left and ends the thread: it waits for a call that does
  // not return, so the process's own writer is never destroyed (see
  // row_writer()).
  ~RowWriter();

  // Hands a row over; 0, the errno of an earlier job of the file that
  // failed, or kQueueFull for this row.
  int append(int fd, const char* data, size_t len);
  // Empties the file (a reopened one) before the rows that follow.
  void empty(int fd);
  // Stores the attribute before the rows that follow; failures are not
  // reported (the attribute is an extra).
  void set_attribute(int fd, const char* name, const char* value);
  // Waits at most wait_us for the file's jobs to be done, then queues its
  // closing. Returns the errno of a job that failed meanwhile, or 0.
  int close(int fd, int64_t wait_us);
  // Waits at most wait_us for every job to be done; whether they are.
  bool drain(int64_t wait_us);
  // The rows handed over and not yet done (the one at the disk included).
  size_t rows_queued();

 private:
  bool push(RowJob job);
  void run();
  int perform(const RowJob& job);

  RowCalls& calls_;
  std::mutex mutex_;
  std::condition_variable more_, done_;
  RowQueue queue_;
  bool started_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  bool inline_ = false;  // no thread could be started: jobs done in place
};

// The process's writer, on the system's calls; made on first use and never
// destroyed, so that a write that never returns cannot hold up the end of
// the process.
RowWriter& row_writer();

// How long the end of a run waits for its file's rows, and the end of the
// program for every row, before going on without them.
constexpr int64_t kCloseWaitUs = 250000;
constexpr int64_t kExitWaitUs = 500000;

}  // namespace platform
