/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * What differs between the kernels that DKMS builds pxb7342.ko for (6.1 and
 * later): the driver's code is written once, against these.
 */
#ifndef PXB7342_COMPAT_H
#define PXB7342_COMPAT_H

#include <linux/gpio/driver.h>
#include <linux/hrtimer.h>
#include <linux/version.h>

/* Since 6.17 the gpiochip's set callbacks return an error code, before nothing. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 17, 0)
#define PXB_GPIO_SET_RETURNS_INT	1
#else
#define PXB_GPIO_SET_RETURNS_INT	0
#endif

/* hrtimer_setup() came in 6.13 and hrtimer_init() went in 6.15. */
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 13, 0)
static inline void pxb_hrtimer_setup(struct hrtimer *timer,
				     enum hrtimer_restart (*function)(struct hrtimer *),
				     clockid_t clock, enum hrtimer_mode mode)
{
	hrtimer_init(timer, clock, mode);
	timer->function = function;
}
#else
#define pxb_hrtimer_setup hrtimer_setup
#endif

#endif /* PXB7342_COMPAT_H */
