<?php
/*
 * A small deployment script: puts a new release of the shop in place. The
 * web front end depends on the queue, so it is stopped first; starting it
 * again starts the queue with it.
 *
 * Usage: php deploy.php RELEASE
 */

const SHOP_WEB = 'Shop Web';
const SHOP_QUEUE = 'Shop Queue';

function deploy_shop(string $release): bool
{
    foreach ([SHOP_WEB, SHOP_QUEUE] as $service) {
        if (talvo_service_status($service) === false) {
            echo "$service is not installed\n";
            return false;
        }
    }
    foreach ([SHOP_WEB, SHOP_QUEUE] as $service) {
        if (talvo_stop_service($service, false) === false) {
            return false;
        }
    }
    echo "installing release $release\n";
    if (talvo_start_service(SHOP_WEB, false) === false) {
        return false;
    }
    echo "release $release is live\n";
    return true;
}

if (realpath($_SERVER['SCRIPT_FILENAME'] ?? '') === __FILE__) {
    exit(deploy_shop($argv[1] ?? 'unnamed') ? 0 : 1);
}
