<#
.SYNOPSIS
Runs a program as talvo-query, a local account that belongs to Users and to
no other group; or, with -Remove, removes that account.

.DESCRIPTION
The account is made on first use with a random password that is never
printed, and given a new one on every later use. It may read the folders
named by -Readable and write only -Work. Started with -Credential, its
logon is interactive, as a user's own. Prints the program's output (and,
with -OutputFile, keeps its standard output there byte for byte); exits
with the program's exit code, or 1 when -Expect is given and the output
does not match it.

-Remove ends the account's processes, then removes the account and the
profile a logon made. The runner makes every error stop a script, so what
may be gone already is let be.

Windows PowerShell: its LocalAccounts module does not load in every pwsh.

Usage:
  run-as-user.ps1 -FilePath EXE -Work DIR [-Readable DIR,...] [-Expect REGEX] [-OutputFile FILE] [-ArgumentList ARG,...]
  run-as-user.ps1 -Remove
#>
[CmdletBinding(DefaultParameterSetName = 'Run')]
param(
    [Parameter(Mandatory, ParameterSetName = 'Run')] [string] $FilePath,
    [Parameter(Mandatory, ParameterSetName = 'Run')] [string] $Work,
    [Parameter(ParameterSetName = 'Run')] [string[]] $Readable = @(),
    [Parameter(ParameterSetName = 'Run')] [string] $Expect = '',
    [Parameter(ParameterSetName = 'Run')] [string] $OutputFile = '',
    [Parameter(ParameterSetName = 'Run')] [string[]] $ArgumentList = @(),
    [Parameter(Mandatory, ParameterSetName = 'Remove')] [switch] $Remove
)
$ErrorActionPreference = 'Stop'
$name = 'talvo-query'

if ($Remove) {
    $user = Get-LocalUser -Name $name -ErrorAction SilentlyContinue
    if ($user) {
        Get-Process -IncludeUserName | Where-Object { $_.UserName -like "*\$name" } | Stop-Process -Force -ErrorAction SilentlyContinue
        Remove-LocalUser -Name $name
        Write-Output "removed the account $name"
        Get-CimInstance Win32_UserProfile | Where-Object { $_.SID -eq $user.SID.Value } | Remove-CimInstance -ErrorAction Continue
    }
    exit 0
}

# One argument of a command line, written so that CommandLineToArgvW and the
# C runtime read it back whole: quoted when empty or holding a space, a tab
# or a quote, with the backslashes before a quote or before the closing
# quote doubled. Start-Process joins its -ArgumentList with bare spaces.
function ConvertTo-CommandLineArgument([string] $text) {
    if ($text -ne '' -and $text -notmatch '[\s"]') { return $text }
    return '"' + ($text -replace '(\\*)"', '$1$1\"' -replace '(\\+)$', '$1$1') + '"'
}

$bytes = New-Object byte[] 24
[Security.Cryptography.RandomNumberGenerator]::Create().GetBytes($bytes)
$password = ConvertTo-SecureString ([Convert]::ToBase64String($bytes) + 'aA1!') -AsPlainText -Force
if (Get-LocalUser -Name $name -ErrorAction SilentlyContinue) {
    Set-LocalUser -Name $name -Password $password
} else {
    New-LocalUser -Name $name -Password $password -AccountNeverExpires -PasswordNeverExpires -Description 'talvo CI job, removed after it' | Out-Null
}
# New-LocalUser may have put the account in Users already, and adding a
# member twice throws MemberExists.
if (-not (Get-LocalGroupMember -SID S-1-5-32-545 -Member $name -ErrorAction SilentlyContinue)) {
    try {
        Add-LocalGroupMember -SID S-1-5-32-545 -Member $name
    } catch [Microsoft.PowerShell.Commands.MemberExistsException] {
    }
}

New-Item -ItemType Directory -Force $Work | Out-Null
foreach ($folder in $Readable) {
    icacls $folder /grant "${name}:(OI)(CI)RX" /T /Q | Out-Null
}
icacls $Work /grant "${name}:(OI)(CI)M" /Q | Out-Null

$credential = New-Object System.Management.Automation.PSCredential ("$env:COMPUTERNAME\$name", $password)
$commandLine = ($ArgumentList | ForEach-Object { ConvertTo-CommandLineArgument $_ }) -join ' '
$start = @{ FilePath = $FilePath; Credential = $credential; WorkingDirectory = $Work; PassThru = $true
            RedirectStandardOutput = "$Work.out"; RedirectStandardError = "$Work.err" }
if ($commandLine) { $start.ArgumentList = $commandLine }
$process = Start-Process @start
# The handle taken at once keeps the exit code for Windows PowerShell.
$null = $process.Handle
$process.WaitForExit()
$out = Get-Content -Raw -Encoding UTF8 "$Work.out"
Write-Output $out (Get-Content -Raw -Encoding UTF8 "$Work.err")
if ($OutputFile) {
    Copy-Item -LiteralPath "$Work.out" -Destination $OutputFile -Force
}
if ($process.ExitCode -ne 0) {
    Write-Output "$(Split-Path -Leaf $FilePath) as $name ended with exit code $($process.ExitCode)"
    exit $process.ExitCode
}
if ($Expect -and $out -notmatch $Expect) {
    Write-Output "$(Split-Path -Leaf $FilePath) as ${name}: its output does not match $Expect"
    exit 1
}
