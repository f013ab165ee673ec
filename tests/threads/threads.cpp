/*
 * Runs worker.php on several threads of one thread-safe engine at once, each
 * thread with an engine context and a request of its own, all calling into
 * one loaded talvo module and one simulated SCM.
 *
 * Usage: threads MODULE_SO WORKER_PHP THREADS ITERATIONS
 * Prints each thread's summary line and "mismatches=N" over all threads;
 * exits 0 only when every thread ran and nothing mismatched.
 */
extern "C" {
#include "sapi/embed/php_embed.h"
#include "zend_exceptions.h"
#include "zend_modules.h"
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
# include <dlfcn.h>
/* The engine opens modules with RTLD_DEEPBIND, which the sanitizer's runtime
 * refuses to load; the module exports nothing but get_module, so dropping the
 * flag changes no binding. */
extern "C" void *dlopen(const char *file, int mode)
{
	static auto next = (void *(*)(const char *, int))dlsym(RTLD_NEXT, "dlopen");
	return next(file, mode & ~RTLD_DEEPBIND);
}
#endif

namespace {

using moment = std::chrono::steady_clock::time_point;

struct thread_result {
	bool ran = false;
	std::string summary;
	/* When the thread's calls began and ended. */
	moment began;
	moment ended;
};

/* The result of a PHP expression as a string, or "" when it failed. */
std::string evaluate(const std::string &expression, const char *name)
{
	std::string text;
	zval value;
	if (zend_eval_stringl(expression.c_str(), expression.size(), &value, name) == SUCCESS) {
		if (Z_TYPE(value) == IS_STRING) {
			text.assign(Z_STRVAL(value), Z_STRLEN(value));
		}
		zval_ptr_dtor(&value);
	}
	return text;
}

void run_worker(int thread, int threads, const std::string &worker, long iterations, thread_result *result)
{
	/* This thread's own copy of every engine global. */
	ts_resource(0);

	SG(options) |= SAPI_OPTION_NO_CHDIR;
	if (php_request_startup() == SUCCESS) {
		SG(headers_sent) = 1;
		SG(request_info).no_headers = 1;
		zend_first_try {
			std::string code = "$thread = " + std::to_string(thread) + "; $threads = " +
			                   std::to_string(threads) + "; $iterations = " +
			                   std::to_string(iterations) + "; require '" + worker + "';";
			result->began = std::chrono::steady_clock::now();
			bool done = zend_eval_stringl(code.c_str(), code.size(), nullptr, "worker") == SUCCESS;
			result->ended = std::chrono::steady_clock::now();
			if (done && !EG(exception)) {
				result->summary = evaluate("$GLOBALS['summary'] ?? ''", "summary");
				result->ran = !result->summary.empty();
			}
			if (EG(exception)) {
				zend_exception_error(EG(exception), E_ERROR);
			}
		}
		zend_end_try();
		php_request_shutdown(nullptr);
	}
	ts_free_thread();
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 5) {
		std::fprintf(stderr, "usage: %s MODULE_SO WORKER_PHP THREADS ITERATIONS\n", argv[0]);
		return 2;
	}
	const std::string module = argv[1];
	const std::string worker = argv[2];
	const int threads = std::atoi(argv[3]);
	const long iterations = std::atol(argv[4]);
	if (worker.find('\'') != std::string::npos || threads < 1 || iterations < 1) {
		std::fprintf(stderr, "bad arguments\n");
		return 2;
	}

	/* What php_embed_init does, minus its request on this thread, and with the
	 * module loaded at start-up like a php.ini "extension=" line would. */
	php_tsrm_startup();
	zend_signal_startup();
	sapi_startup(&php_embed_module);
	std::string ini = "html_errors=0\nimplicit_flush=1\noutput_buffering=0\nmax_execution_time=0\n"
	                  "display_errors=1\nextension=" + module + "\n";
	php_embed_module.ini_entries = strdup(ini.c_str());
	php_embed_module.executable_location = argv[0];
	if (php_embed_module.startup(&php_embed_module) == FAILURE) {
		std::fprintf(stderr, "the engine did not start\n");
		return 1;
	}

	int status = 0;
	auto *entry = (zend_module_entry *)zend_hash_str_find_ptr(&module_registry, "talvo", sizeof("talvo") - 1);
	if (entry == nullptr) {
		std::fprintf(stderr, "the talvo module is not loaded\n");
		status = 1;
	} else {
		std::printf("module talvo: zts=%d, engine ZTS\n", entry->zts);
		if (entry->zts != 1) {
			status = 1;
		}
	}

	std::vector<thread_result> results(threads);
	if (status == 0) {
		std::vector<std::thread> running;
		for (int t = 0; t < threads; t++) {
			running.emplace_back(run_worker, t, threads, worker, iterations, &results[t]);
		}
		for (std::thread &thread : running) {
			thread.join();
		}
	}

	long mismatches = 0;
	long calls = 0;
	const std::regex counts("^thread=(\\d+) calls=(\\d+) mismatches=(\\d+)");
	for (int t = 0; t < threads && status == 0; t++) {
		std::smatch match;
		if (!results[t].ran || !std::regex_search(results[t].summary, match, counts) ||
		    std::stoi(match[1]) != t) {
			std::printf("thread %d did not finish its work\n", t);
			status = 1;
			continue;
		}
		std::printf("%s\n", results[t].summary.c_str());
		calls += std::stol(match[2]);
		mismatches += std::stol(match[3]);
	}
	if (status == 0) {
		/* The proof needs the threads at work at the same time, not one after another. */
		moment last_start = results[0].began;
		moment first_end = results[0].ended;
		for (const thread_result &result : results) {
			last_start = std::max(last_start, result.began);
			first_end = std::min(first_end, result.ended);
		}
		long together = (long)std::chrono::duration_cast<std::chrono::milliseconds>(first_end - last_start).count();
		std::printf("all %d threads were at work together for %ld ms\n", threads, together);
		if (threads > 1 && last_start >= first_end) {
			std::printf("the threads did not run at the same time\n");
			status = 1;
		}
	}
	if (status == 0) {
		std::printf("threads=%d calls=%ld mismatches=%ld\n", threads, calls, mismatches);
		if (mismatches != 0 || calls != 3L * threads * iterations) {
			status = 1;
		}
	}
	std::fflush(stdout);

	php_module_shutdown();
	sapi_shutdown();
	tsrm_shutdown();
	free(php_embed_module.ini_entries);
	return status;
}
