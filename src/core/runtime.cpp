/*
 * Implements the two-pool task runtime and the reporting of failed bodies. ThreadPool workers are
 * detached threads that share one Shared block through shared_ptr. submit queues a job and starts
 * a worker only when queued jobs outnumber idle workers and the limit allows. Workers take jobs
 * under the mutex and run them unlocked. A worker leaves after keep_alive passes without work, or
 * once stopping is set and the queue is empty. The destructor sets stopping and waits on all_gone
 * until the thread count reaches zero.
 */
#include "core/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/log.hpp"

namespace taleno {

// The exception is rethrown so it can be told apart by type. broken_promise is what a
// packaged_task's future reports when the task was destroyed without having run.
std::string join_failure_text(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::future_error& e) {
    if (e.code() == std::future_errc::broken_promise) return "la tarea se cancelo antes de terminar";
    return std::string("la tarea termino de forma anormal: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("la tarea termino de forma anormal: ") + e.what();
  } catch (...) {
    return "la tarea termino de forma anormal";
  }
}

void log_body_failure(std::exception_ptr ep) {
  LOG_ERROR("taleno_launcher", "Una tarea se detuvo: {}", join_failure_text(std::move(ep)));
}

// Each worker holds its own shared_ptr copy. A worker decrements threads and notifies while still
// holding the mutex, so this block, and its mutex, stay alive until that worker unlocks, even if
// the pool is already gone.
struct ThreadPool::Shared {
  std::string name;
  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;

  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_gone;
  std::deque<Job> queue;
  std::size_t threads = 0;
  std::size_t busy = 0;
  bool stopping = false;
};

namespace {

void run_job(const std::string& pool_name, ThreadPool::Job& job) {
  // Bodies given through spawn_task/spawn_blocking report their exceptions to
  // their join handle; this only catches what a raw submit let through.
  try {
    job();
  } catch (const std::exception& e) {
    LOG_ERROR("taleno_launcher", "Un trabajo de {} termino con una excepcion: {}", pool_name, e.what());
  } catch (...) {
    LOG_ERROR("taleno_launcher", "Un trabajo de {} termino con una excepcion", pool_name);
  }
}

void worker_loop(std::shared_ptr<ThreadPool::Shared> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    // wait_for returns false only when keep_alive elapsed with the predicate still false. The next
    // line then retires the idle worker.
    bool woke = s->work_ready.wait_for(lock, s->keep_alive, [&] { return !s->queue.empty() || s->stopping; });
    if (s->queue.empty() && (s->stopping || !woke)) break;
    if (s->queue.empty()) continue;
    ThreadPool::Job job = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->busy;
    lock.unlock();
    run_job(s->name, job);
    job = nullptr;  // release what the job captured before taking the lock again
    lock.lock();
    --s->busy;
  }
  --s->threads;
  s->all_gone.notify_all();
}

}  // namespace

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  // A limit of 0 becomes 1, so queued jobs always get a worker.
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
  shared_->keep_alive = keep_alive;
}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->work_ready.notify_all();
  // Workers drain the queue before they leave.
  shared_->all_gone.wait(lock, [&] { return shared_->threads == 0; });
}

void ThreadPool::submit(Job job) {
  std::unique_lock lock(shared_->mutex);
  shared_->queue.push_back(std::move(job));
  // Example: 2 threads, 1 busy, and 2 queued after the push give idle 1 < 2, so a third worker
  // starts if max_threads allows.
  std::size_t idle = shared_->threads - shared_->busy;
  if (idle < shared_->queue.size() && shared_->threads < shared_->max_threads) {
    ++shared_->threads;
    std::thread(worker_loop, shared_).detach();
  }
  shared_->work_ready.notify_one();
}

std::size_t ThreadPool::threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

Runtime::Runtime() : tasks_("tareas", 256), blocking_("bloqueantes", 512) {}

Runtime& Runtime::global() {
  // Deliberately never destroyed (see the header).
  static Runtime* runtime = new Runtime();
  return *runtime;
}

}  // namespace taleno
