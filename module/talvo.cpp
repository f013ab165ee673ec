/* The module entry: function table, start-up, shutdown and information
 * routines, and the engine's rule for the files the simulated SCM opens. */
#ifdef HAVE_CONFIG_H
# include "config.h"
#endif

#include "../php_talvo.h"

#include "service/service_control.h"

extern "C" {
#include "ext/standard/info.h"
}

#include <atomic>
#include <stdio.h>
#include <string.h>
#ifndef PHP_WIN32
# include <unistd.h>
#endif

/* Argument information, the function table and the constant's registration,
 * made from talvo.stub.php. */
#include "talvo_arginfo.h"

ZEND_DECLARE_MODULE_GLOBALS(talvo)


/* The simulator writes its trace's last line when the library is unloaded,
 * after the engine has shut down and can no longer be asked; it may then
 * open a file only if no open_basedir was in force. */
static std::atomic<bool> engine_shut_down(false);
static std::atomic<bool> open_basedir_at_shutdown(false);

static bool open_basedir_set(void)
{
	return PG(open_basedir) != NULL && *PG(open_basedir) != '\0';
}

#ifndef PHP_WIN32
/* `folder`/`name`, or `name` itself when it is absolute; false when it does not fit. */
static bool absolute_name(const char *folder, const char *name, char resolved[SERVICE_FILE_NAME_SIZE])
{
	int length = name[0] == '/' ? snprintf(resolved, SERVICE_FILE_NAME_SIZE, "%s", name)
	                            : snprintf(resolved, SERVICE_FILE_NAME_SIZE, "%s/%s", folder, name);
	return length >= 0 && length < SERVICE_FILE_NAME_SIZE && length <= MAXPATHLEN - 1;
}

bool service_file_name(const char *name, char resolved[SERVICE_FILE_NAME_SIZE], enum service_file_refusal *refusal)
{
	char folder[MAXPATHLEN];
	*refusal = SERVICE_FILE_OUTSIDE_OPEN_BASEDIR;
	if (engine_shut_down.load()) {
		/* A name first used now, by a process that made no call: the
		 * process's working folder is all that is left. */
		if (open_basedir_at_shutdown.load()) {
			return false;
		}
		if (name[0] != '/' && getcwd(folder, sizeof folder) == NULL) {
			*refusal = SERVICE_FILE_NO_WORKING_FOLDER;
			return false;
		}
		if (!absolute_name(folder, name, resolved)) {
			*refusal = SERVICE_FILE_NAME_TOO_LONG;
			return false;
		}
		return true;
	}
	/* The engine's working folder: on a thread-safe engine, the script's
	 * virtual one, which chdir() moves and the process's does not. The
	 * components are left as they are, for open() to follow symlinks as
	 * PHP's own file functions do. The length is checked first: the engine
	 * warns of a path too long even when asked not to warn. */
	if (name[0] != '/' && VCWD_GETCWD(folder, sizeof folder) == NULL) {
		*refusal = SERVICE_FILE_NO_WORKING_FOLDER;
		return false;
	}
	if (!absolute_name(folder, name, resolved)) {
		*refusal = SERVICE_FILE_NAME_TOO_LONG;
		return false;
	}
	/* Asked from within the simulator: a bailout (memory exhausted) must
	 * not jump through its frames. It is raised again after the call. */
	bool allowed = false;
	zend_try {
		allowed = php_check_open_basedir_ex(resolved, 0) == 0;
	} zend_catch {
		allowed = false;
		TALVO_G(caught_bailout) = true;
	} zend_end_try();
	return allowed;
}

bool service_environment(const char *name, char **value)
{
	tsrm_env_lock();
	const char *found = getenv(name);
	*value = found != NULL ? strdup(found) : NULL;
	bool copied = found == NULL || *value != NULL;
	tsrm_env_unlock();
	return copied;
}
#endif

static PHP_MINIT_FUNCTION(talvo)
{
	(void)type;
#if defined(ZTS) && defined(COMPILE_DL_TALVO)
	/* The shutdown reads the engine's globals on this thread. */
	ZEND_TSRMLS_CACHE_UPDATE();
#endif
	/* A host that embeds the engine may start it again after a shutdown. */
	engine_shut_down.store(false);
	register_talvo_symbols(module_number);
	return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(talvo)
{
	(void)type;
	(void)module_number;
	open_basedir_at_shutdown.store(open_basedir_set());
	engine_shut_down.store(true);
	return SUCCESS;
}

static PHP_RINIT_FUNCTION(talvo)
{
	(void)type;
	(void)module_number;
#if defined(ZTS) && defined(COMPILE_DL_TALVO)
	/* A request may run on any of the engine's threads. */
	ZEND_TSRMLS_CACHE_UPDATE();
#endif
	return SUCCESS;
}

static PHP_GINIT_FUNCTION(talvo)
{
#if defined(ZTS) && defined(COMPILE_DL_TALVO)
	ZEND_TSRMLS_CACHE_UPDATE();
#endif
	talvo_globals->caught_bailout = false;
}

static PHP_MINFO_FUNCTION(talvo)
{
	(void)zend_module;
	php_info_print_table_start();
	php_info_print_table_header(2, "Talvo From PHP", "enabled");
	php_info_print_table_row(2, "Version", PHP_TALVO_VERSION);
	php_info_print_table_row(2, "Build", __DATE__ " - " __TIME__);
	php_info_print_table_row(2, "Homepage", "https://talvo.org/");
	php_info_print_table_end();
}

zend_module_entry talvo_module_entry = {
	STANDARD_MODULE_HEADER,
	"talvo",
	ext_functions,
	PHP_MINIT(talvo),
	PHP_MSHUTDOWN(talvo),
	PHP_RINIT(talvo),
	NULL,
	PHP_MINFO(talvo),
	PHP_TALVO_VERSION,
	PHP_MODULE_GLOBALS(talvo),
	PHP_GINIT(talvo),
	NULL,
	NULL,
	STANDARD_MODULE_PROPERTIES_EX
};

#ifdef COMPILE_DL_TALVO
# ifdef ZTS
ZEND_TSRMLS_CACHE_DEFINE()
# endif
ZEND_GET_MODULE(talvo)
#endif
