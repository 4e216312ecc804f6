/*
 * Passes file jobs from the callers to one background thread through a queue under a mutex.
 * Callers push with the lock held and wake the thread by more_; the thread does the front job,
 * pops it and signals done_, on which close, drain and the destructor wait. Errors come back
 * through the queue, kept by file until the next append or close takes them. Where no thread can
 * be started, push does the jobs itself.
 */
#include "platform/row_writer.h"

#include <pthread.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace platform {

bool RowQueue::push(RowJob job) {
  if (job.kind == RowJob::kRow) {
    if (rows_ >= capacity_) return false;
    ++rows_;
  }
  jobs_.push_back(std::move(job));
  return true;
}

void RowQueue::pop(int error) {
  // A reference into the queue, so pop_front has to come last.
  const RowJob& job = jobs_.front();
  const int file = job.file;
  if (job.kind == RowJob::kRow) --rows_;
  if (job.kind == RowJob::kClose) {
    // The system may give the same descriptor to a later file, which must not inherit these marks.
    closing_.erase(file);
    errors_.erase(file);
  } else if (error != 0 && job.kind != RowJob::kAttribute && closing_.count(file) == 0) {
    errors_.emplace(file, error);  // the first one stays
  }
  jobs_.pop_front();
}

int RowQueue::take_error(int file) {
  const auto it = errors_.find(file);
  if (it == errors_.end()) return 0;
  const int error = it->second;
  errors_.erase(it);
  return error;
}

bool RowQueue::pending(int file) const {
  for (const RowJob& job : jobs_)
    if (job.file == file) return true;
  return false;
}

void RowQueue::closing(int file) {
  closing_.insert(file);
  errors_.erase(file);
}

RowWriter::RowWriter(RowCalls& calls, size_t rows) : calls_(calls), queue_(rows) {}

RowWriter::~RowWriter() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!started_) return;
  stopping_ = true;
  more_.notify_one();
  // The thread is detached and cannot be joined; stopped_ tells that it has left its loop.
  done_.wait(lock, [&] { return stopped_; });
}

bool RowWriter::push(RowJob job) {
  // Called with the lock held.
  if (!queue_.push(std::move(job))) return false;
  if (!started_ && !inline_) {
    // The thread takes no signals: they stay the program's, whose waits
    // watch for them.
    sigset_t all, old;
    // A new thread inherits the signal mask of its maker, so everything is blocked around the
    // start and the caller's mask is put back afterwards.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      std::thread([this] { run(); }).detach();
      started_ = true;
    } catch (const std::system_error&) {
      // No thread to be had (out of processes): the jobs are done in place,
      // as a writer without a thread of its own would.
      inline_ = true;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  if (inline_) {
    while (!queue_.empty()) queue_.pop(perform(queue_.front()));
    done_.notify_all();
  }
  more_.notify_one();
  return true;
}

int RowWriter::append(int fd, const char* data, size_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Taken before the push: when the job is done in place, this row's own error stays for the next
  // call. An earlier error also goes before kQueueFull.
  const int earlier = queue_.take_error(fd);
  if (!push(RowJob{RowJob::kRow, fd, std::string(data, len), {}}))
    return earlier != 0 ? earlier : kQueueFull;
  return earlier;
}

void RowWriter::empty(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  push(RowJob{RowJob::kEmpty, fd, {}, {}});
}

void RowWriter::set_attribute(int fd, const char* name, const char* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  push(RowJob{RowJob::kAttribute, fd, value, name});
}

int RowWriter::close(int fd, int64_t wait_us) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait releases the lock, so the thread can go on working; after the time limit the closing
  // is queued behind whatever is left.
  done_.wait_for(lock, std::chrono::microseconds(wait_us), [&] { return !queue_.pending(fd); });
  // Must come before closing(), which erases the file's error.
  const int error = queue_.take_error(fd);
  queue_.closing(fd);
  push(RowJob{RowJob::kClose, fd, {}, {}});
  return error;
}

bool RowWriter::drain(int64_t wait_us) {
  std::unique_lock<std::mutex> lock(mutex_);
  return done_.wait_for(lock, std::chrono::microseconds(wait_us), [&] { return queue_.empty(); });
}

size_t RowWriter::rows_queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.rows();
}

int RowWriter::perform(const RowJob& job) {
  switch (job.kind) {
    case RowJob::kRow:
      return files::append(job.file, job.data.data(), job.data.size(), calls_);
    case RowJob::kEmpty:
      // A call interrupted by a signal is simply made again.
      while (calls_.ftruncate(job.file, 0) != 0) {
        if (errno != EINTR) return errno;
      }
      return 0;
    case RowJob::kAttribute:
      return files::set_attribute(job.file, job.name.c_str(), job.data.c_str());
    case RowJob::kClose:
      return files::close(job.file);
  }
  return 0;
}

void RowWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    more_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    // Reached with an empty queue only when stopping, so jobs still queued at that point are done
    // first.
    if (queue_.empty()) break;
    const RowJob job = queue_.front();
    // Unlocked during the disk call, so that append does not wait for a slow sync. The job stays
    // at the front until pop, and so pending, drain and rows_queued still count it.
    lock.unlock();
    const int error = perform(job);
    lock.lock();
    queue_.pop(error);
    done_.notify_all();
  }
  stopped_ = true;
  done_.notify_all();
}

RowWriter& row_writer() {
  static RowCalls* const calls = new RowCalls;
  static RowWriter* const writer = new RowWriter(*calls);
  return *writer;
}

}  // namespace platform
