<?php
use PHPUnit\Framework\TestCase;

final class DeployTest extends TestCase
{
    /** The machine each test starts from. */
    private const FIXTURES = [
        'testDeploymentInAChildProcessLeavesTheShopRunning' => 'running.json',
        'testTheQueueCannotStopWhileTheWebRuns' => 'running.json',
        'testADisabledQueueStopsTheDeployment' => 'queue-disabled.json',
        'testAMissingServiceStopsTheDeploymentBeforeAnyChange' => 'web-missing.json',
    ];

    protected function setUp(): void
    {
        // A fresh machine from this test's database: name it, then delete the
        // state; the next call makes the state anew from that database.
        putenv('TALVO_SCM_DATABASE=' . __DIR__ . '/../fixtures/' . self::FIXTURES[$this->getName(false)]);
        @unlink(getenv('TALVO_SCM_STATE'));
    }

    public function testDeploymentInAChildProcessLeavesTheShopRunning(): void
    {
        // The script runs in an engine of its own, as it would in production;
        // it inherits the environment, and so the machine.
        $command = php_command(__DIR__ . '/../deploy.php', '2.4.1');
        $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
        $output = stream_get_contents($pipes[1]);
        $errors = stream_get_contents($pipes[2]);
        fclose($pipes[1]);
        fclose($pipes[2]);
        $this->assertSame(0, proc_close($process), $output . $errors);
        $this->assertSame("installing release 2.4.1\nrelease 2.4.1 is live\n", $output);

        // What the child did is there for this process to see.
        $this->assertSame(4, talvo_service_status(SHOP_WEB)['code']);
        $this->assertSame(4, talvo_service_status(SHOP_QUEUE)['code']);
    }

    public function testTheQueueCannotStopWhileTheWebRuns(): void
    {
        ob_start();
        $stopped = talvo_stop_service(SHOP_QUEUE, false);
        $output = ob_get_clean();
        $this->assertFalse($stopped);
        $this->assertStringContainsString('other running services are dependent on', $output);
        $this->assertSame(4, talvo_service_status(SHOP_QUEUE)['code']);
    }

    public function testADisabledQueueStopsTheDeployment(): void
    {
        ob_start();
        $deployed = deploy_shop('2.4.1');
        $output = ob_get_clean();
        $this->assertFalse($deployed);
        $this->assertStringContainsString('The dependency service or group failed to start.', $output);
        $this->assertSame(1, talvo_service_status(SHOP_WEB)['code']);
    }

    public function testAMissingServiceStopsTheDeploymentBeforeAnyChange(): void
    {
        ob_start();
        $deployed = deploy_shop('2.4.1');
        $output = ob_get_clean();
        $this->assertFalse($deployed);
        $this->assertStringContainsString('Shop Web is not installed', $output);
        $this->assertSame(4, talvo_service_status(SHOP_QUEUE)['code']);
    }
}
