<#
.SYNOPSIS
Sets up MSVC for the rest of the job, as the developer prompt of Visual
Studio sets it up for ARCH (x64 or x86).

.DESCRIPTION
Finds the newest Visual Studio with the C++ tools with vswhere, which the
installer keeps at a fixed path, runs its vcvarsall.bat and writes every
variable that it adds or changes to GITHUB_ENV. In pwsh: its utf8 is
written without a byte order mark.

Usage: msvc-env.ps1 -Arch x64|x86
#>
param([Parameter(Mandatory)] [ValidateSet('x64', 'x86')] [string] $Arch)
$ErrorActionPreference = 'Stop'

$vswhere = Join-Path ${env:ProgramFiles(x86)} 'Microsoft Visual Studio\Installer\vswhere.exe'
$vs = & $vswhere -latest -products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -property installationPath
if (-not $vs) {
    Write-Output 'vswhere finds no Visual Studio with the C++ tools'
    exit 1
}
$vcvarsall = Join-Path $vs 'VC\Auxiliary\Build\vcvarsall.bat'

$before = @{}
Get-ChildItem env: | ForEach-Object { $before[$_.Name] = $_.Value }
# Through a batch file of its own: no quoting of cmd /c to get wrong.
$batch = Join-Path $env:RUNNER_TEMP 'msvc-env.cmd'
Set-Content -LiteralPath $batch -Encoding ascii -Value "@call `"$vcvarsall`" $Arch >nul || exit /b 1`r`n@set"
$lines = & cmd.exe /d /c $batch
if ($LASTEXITCODE -ne 0) {
    Write-Output "$vcvarsall $Arch failed"
    exit 1
}
$changed = 0
foreach ($line in $lines) {
    $at = $line.IndexOf('=')
    if ($at -lt 1) { continue }
    $name = $line.Substring(0, $at)
    $value = $line.Substring($at + 1)
    if ($before[$name] -cne $value) {
        Add-Content -LiteralPath $env:GITHUB_ENV -Encoding utf8 -Value "$name=$value"
        $changed++
    }
}
Write-Output "MSVC $Arch from $vs ($changed variables set)"
