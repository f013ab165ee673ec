<?php

/** @generate-function-entries */

function talvo_start_service(string $display_name, bool $verbose = true): string|false {}

function talvo_service_status(string $display_name): array|false {}

function talvo_stop_service(string $display_name, bool $verbose = true): string|false {}

function talvo_key(string $display_name): string|false {}

function talvo_display(string $key_name): string|false {}
