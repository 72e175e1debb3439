// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * PXB-7342 ISA I/O card: six 12-bit D/A channels, 16 digital inputs and
 * 16 digital outputs in a block of 16 byte-wide I/O ports.
 *
 * Each card is a platform device with
 *   - a gpiochip of 32 lines: DI0-DI15 (inputs), DO0-DO15 (outputs), the
 *     inputs with edge events from a sampling timer;
 *   - an IIO device with six output channels (voltage or current, as each
 *     channel's jumper sets it);
 *   - a misc device /dev/pxb7342-N whose file offset k is port base + k.
 *
 * The D/A and output registers are write-only: the driver keeps a shadow
 * of what it wrote, shared by the three interfaces under one raw spinlock
 * (port I/O never sleeps, and the gpiochip must not either). Every
 * register access is made under the lock, and a D/A code always reaches
 * the card whole: its high byte, then its low byte, in one lock hold.
 *
 * Loading writes a known state to each card once (all outputs and codes 0)
 * unless told to keep the card as it is; the shadow then says "unknown"
 * until each register is written. Unloading leaves the outputs as they are.
 */

#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/bitmap.h>
#include <linux/bitops.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/gpio/driver.h>
#include <linux/hrtimer.h>
#include <linux/iio/iio.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/irq.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/platform_device.h>
#include <linux/poll.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "pxb7342_compat.h"

#define PXB_NAME		"pxb7342"
#define PXB_MAX_CARDS		4
#define PXB_PORTS		16
#define PXB_DA_CHANNELS		6
#define PXB_DA_MAX		4095
#define PXB_DEFAULT_BASE	0x2c0
#define PXB_LOWEST_BASE		0x200
#define PXB_HIGHEST_BASE	0x3f0

/* Register offsets from the base address. */
#define PXB_DA_HIGH(ch)		(2 * (ch))
#define PXB_DA_LOW(ch)		(2 * (ch) + 1)
#define PXB_DO_PORT1		12	/* DO8-DO15 */
#define PXB_DO_PORT0		13	/* DO0-DO7 */
#define PXB_DI_PORT1		14	/* DI8-DI15 */
#define PXB_DI_PORT0		15	/* DI0-DI7 */
#define PXB_WRITABLE_PORTS	14	/* 0-13; the input ports are read-only */

/* gpiochip offsets: inputs first, then outputs. */
#define PXB_LINES		32
#define PXB_INPUTS		16
#define PXB_FIRST_OUTPUT	16
#define PXB_LINE_NAME_SIZE	16

/* What the shadow knows: bit ch for D/A channel ch, then the output ports. */
#define PXB_KNOWN_DA(ch)	BIT(ch)
#define PXB_KNOWN_DO0		BIT(6)
#define PXB_KNOWN_DO1		BIT(7)
#define PXB_KNOWN_ALL		GENMASK(7, 0)

/* The longest and shortest sampling period of the inputs, in microseconds. */
#define PXB_POLL_US_MIN		50
#define PXB_POLL_US_MAX		1000000

/* The output range of a D/A channel, as its jumper sets it. */
enum pxb_range { PXB_UNIPOLAR, PXB_BIPOLAR, PXB_CURRENT };

static const char *const pxb_range_names[] = {
	[PXB_UNIPOLAR] = "uni",
	[PXB_BIPOLAR] = "bi",
	[PXB_CURRENT] = "current",
};

static unsigned int io[PXB_MAX_CARDS] = { PXB_DEFAULT_BASE };
static unsigned int nr_io;
module_param_hw_array(io, uint, ioport, &nr_io, 0444);
MODULE_PARM_DESC(io, "Base I/O address of each card, as set with SW1 (default 0x2c0)");

static char *start[PXB_MAX_CARDS];
static unsigned int nr_start;
module_param_array(start, charp, &nr_start, 0444);
MODULE_PARM_DESC(start,
		 "Per card: zero (default: all outputs and D/A codes written 0 at load) or keep (nothing written; the driver does not know the outputs until they are written)");

static char *jumpers[PXB_MAX_CARDS];
static unsigned int nr_jumpers;
module_param_array(jumpers, charp, &nr_jumpers, 0444);
MODULE_PARM_DESC(jumpers,
		 "Per card: the D/A channels' ranges, uni, bi or current, one for all six or six joined by ':' (default uni)");

static unsigned int poll_us = 1000;
module_param(poll_us, uint, 0444);
MODULE_PARM_DESC(poll_us,
		 "Sampling period of the inputs for poll() and edge events, in microseconds (default 1000; 0: none)");

/* What the parameters say about one card. */
struct pxb_card_config {
	unsigned int base;
	bool keep;
	enum pxb_range range[PXB_DA_CHANNELS];
};

static struct pxb_card_config pxb_configs[PXB_MAX_CARDS];

struct pxb_card {
	unsigned int index;
	unsigned int base;
	const struct pxb_card_config *config;
	raw_spinlock_t lock;		/* guards all below but the chip, and the ports */
	u16 output_word;		/* DO0-DO15 as last written */
	u16 da_code[PXB_DA_CHANNELS];	/* each channel's code as last latched */
	u8 known;			/* PXB_KNOWN_*: the parts of the shadow that are */
	unsigned int outputs_requested;	/* DO lines held through gpiolib */

	/* The input sampler: runs while a line's interrupt or a poller wants it. */
	struct hrtimer sampler;
	ktime_t period;
	bool sampling;
	u16 sample;			/* the input word at the last sample */
	u16 irq_enabled;		/* input lines whose interrupt is unmasked */
	u16 irq_rising;			/* ... that want rising edges */
	u16 irq_falling;		/* ... that want falling edges */
	wait_queue_head_t pollers;

	struct gpio_chip chip;
	char line_name[PXB_LINES][PXB_LINE_NAME_SIZE];
	const char *line_names[PXB_LINES];
	struct iio_chan_spec channels[PXB_DA_CHANNELS];
	struct miscdevice misc;
	char misc_name[16];
};

/* An open file of the device node. */
struct pxb_file {
	struct pxb_card *card;
	/* Under card->lock: */
	u8 pending;			/* D/A channels whose high byte waits for its low */
	u8 pending_high[PXB_DA_CHANNELS];
	u8 inputs_read;			/* BIT(0): port 15 read, BIT(1): port 14 */
	u16 inputs_seen;		/* the input word as this file last read it */
};

static struct platform_device *pxb_devices[PXB_MAX_CARDS];

/* Register access; the caller holds card->lock. */

/* The card latches a code when its low byte arrives: high byte first. */
static void pxb_write_da(struct pxb_card *card, unsigned int channel, u16 code)
{
	outb(code >> 8, card->base + PXB_DA_HIGH(channel));
	outb(code & 0xff, card->base + PXB_DA_LOW(channel));
	card->da_code[channel] = code & PXB_DA_MAX;
	card->known |= PXB_KNOWN_DA(channel);
}

static void pxb_write_output_port(struct pxb_card *card, unsigned int port)
{
	if (port == 0) {
		outb(card->output_word & 0xff, card->base + PXB_DO_PORT0);
		card->known |= PXB_KNOWN_DO0;
	} else {
		outb(card->output_word >> 8, card->base + PXB_DO_PORT1);
		card->known |= PXB_KNOWN_DO1;
	}
}

static u16 pxb_read_inputs(struct pxb_card *card)
{
	return inb(card->base + PXB_DI_PORT0) | inb(card->base + PXB_DI_PORT1) << 8;
}

/* The known state every card starts from unless kept, in one lock hold. */
static void pxb_write_start_state(struct pxb_card *card)
{
	unsigned long flags;
	unsigned int channel;

	raw_spin_lock_irqsave(&card->lock, flags);
	for (channel = 0; channel < PXB_DA_CHANNELS; channel++)
		pxb_write_da(card, channel, 0);
	card->output_word = 0;
	pxb_write_output_port(card, 1);
	pxb_write_output_port(card, 0);
	raw_spin_unlock_irqrestore(&card->lock, flags);
}

/* The input sampler */

static bool pxb_sampler_wanted(struct pxb_card *card)
{
	return card->irq_enabled || wq_has_sleeper(&card->pollers);
}

/* Starts the sampler if it is not running; the caller holds card->lock. */
static void pxb_sampler_want(struct pxb_card *card)
{
	if (card->sampling || !card->period)
		return;
	card->sample = pxb_read_inputs(card);
	card->sampling = true;
	hrtimer_start(&card->sampler, card->period, HRTIMER_MODE_REL_SOFT);
}

/*
 * One sample of the input word: wakes the pollers when it changed, and
 * hands each changed line whose edge is wanted to its interrupt, which
 * gpiolib timestamps as it runs here, right after the sample.
 */
static enum hrtimer_restart pxb_sample(struct hrtimer *timer)
{
	struct pxb_card *card = container_of(timer, struct pxb_card, sampler);
	unsigned long edges, flags;
	unsigned int line;
	u16 word, changed;

	raw_spin_lock_irqsave(&card->lock, flags);
	if (!pxb_sampler_wanted(card)) {
		card->sampling = false;
		raw_spin_unlock_irqrestore(&card->lock, flags);
		return HRTIMER_NORESTART;
	}
	word = pxb_read_inputs(card);
	changed = word ^ card->sample;
	card->sample = word;
	edges = changed & card->irq_enabled &
		((word & card->irq_rising) | (~word & card->irq_falling));
	raw_spin_unlock_irqrestore(&card->lock, flags);

	if (changed)
		wake_up_interruptible_poll(&card->pollers, EPOLLIN | EPOLLRDNORM);
	for_each_set_bit(line, &edges, PXB_INPUTS)
		generic_handle_domain_irq_safe(card->chip.irq.domain, line);
	hrtimer_forward_now(timer, card->period);
	return HRTIMER_RESTART;
}

static void pxb_sampler_stop(void *data)
{
	struct pxb_card *card = data;

	hrtimer_cancel(&card->sampler);
}

/* gpiochip */

static int pxb_gpio_get_direction(struct gpio_chip *chip, unsigned int offset)
{
	return offset < PXB_FIRST_OUTPUT ? GPIO_LINE_DIRECTION_IN : GPIO_LINE_DIRECTION_OUT;
}

/*
 * An output line cannot become an input; asked to, it stays an output and
 * reads back its value, so that a reader asking for an input (gpioget)
 * gets the value as it is.
 */
static int pxb_gpio_direction_input(struct gpio_chip *chip, unsigned int offset)
{
	return 0;
}

static void pxb_gpio_set_locked(struct pxb_card *card, unsigned long mask, unsigned long bits);

static int pxb_gpio_direction_output(struct gpio_chip *chip, unsigned int offset, int value)
{
	struct pxb_card *card = gpiochip_get_data(chip);
	unsigned long flags;

	if (offset < PXB_FIRST_OUTPUT)
		return -EINVAL;
	raw_spin_lock_irqsave(&card->lock, flags);
	pxb_gpio_set_locked(card, BIT(offset), value ? BIT(offset) : 0);
	raw_spin_unlock_irqrestore(&card->lock, flags);
	return 0;
}

static u8 pxb_known_outputs(struct pxb_card *card, unsigned long mask)
{
	u16 lines = mask >> PXB_FIRST_OUTPUT;

	return ((lines & 0x00ff) ? PXB_KNOWN_DO0 : 0) | ((lines & 0xff00) ? PXB_KNOWN_DO1 : 0);
}

/* Reads only the input ports that the mask needs, each once. */
static int pxb_gpio_get_multiple(struct gpio_chip *chip, unsigned long *mask, unsigned long *bits)
{
	struct pxb_card *card = gpiochip_get_data(chip);
	unsigned long value = 0;
	unsigned long flags;
	u8 needed = pxb_known_outputs(card, *mask);

	raw_spin_lock_irqsave(&card->lock, flags);
	if ((card->known & needed) != needed) {
		raw_spin_unlock_irqrestore(&card->lock, flags);
		return -ENODATA;
	}
	if (*mask & 0x00ff)
		value |= inb(card->base + PXB_DI_PORT0);
	if (*mask & 0xff00)
		value |= inb(card->base + PXB_DI_PORT1) << 8;
	value |= (unsigned long)card->output_word << PXB_FIRST_OUTPUT;
	raw_spin_unlock_irqrestore(&card->lock, flags);

	*bits = (*bits & ~*mask) | (value & *mask);
	return 0;
}

static int pxb_gpio_get(struct gpio_chip *chip, unsigned int offset)
{
	unsigned long mask = BIT(offset);
	unsigned long bits = 0;
	int err = pxb_gpio_get_multiple(chip, &mask, &bits);

	return err ? err : !!(bits & mask);
}

/* Changes the output lines in mask and writes each port they touch once. */
static void pxb_gpio_set_locked(struct pxb_card *card, unsigned long mask, unsigned long bits)
{
	u16 lines = mask >> PXB_FIRST_OUTPUT;
	u16 values = bits >> PXB_FIRST_OUTPUT;

	card->output_word = (card->output_word & ~lines) | (values & lines);
	if (lines & 0x00ff)
		pxb_write_output_port(card, 0);
	if (lines & 0xff00)
		pxb_write_output_port(card, 1);
}

static void pxb_gpio_set_lines(struct gpio_chip *chip, unsigned long mask, unsigned long bits)
{
	struct pxb_card *card = gpiochip_get_data(chip);
	unsigned long flags;

	raw_spin_lock_irqsave(&card->lock, flags);
	pxb_gpio_set_locked(card, mask, bits);
	raw_spin_unlock_irqrestore(&card->lock, flags);
}

/* The set callbacks as the kernel has them; setting lines cannot fail. */
#if PXB_GPIO_SET_RETURNS_INT
static int pxb_gpio_set_multiple(struct gpio_chip *chip, unsigned long *mask, unsigned long *bits)
{
	pxb_gpio_set_lines(chip, *mask, *bits);
	return 0;
}

static int pxb_gpio_set(struct gpio_chip *chip, unsigned int offset, int value)
{
	pxb_gpio_set_lines(chip, BIT(offset), value ? BIT(offset) : 0);
	return 0;
}
#else
static void pxb_gpio_set_multiple(struct gpio_chip *chip, unsigned long *mask, unsigned long *bits)
{
	pxb_gpio_set_lines(chip, *mask, *bits);
}

static void pxb_gpio_set(struct gpio_chip *chip, unsigned int offset, int value)
{
	pxb_gpio_set_lines(chip, BIT(offset), value ? BIT(offset) : 0);
}
#endif

/*
 * Held output lines keep the device node off the output ports. An output
 * line whose port the driver does not know (start=keep, not yet written)
 * cannot be had: setting it would write the other seven lines of the port
 * with values nobody chose.
 */
static int pxb_gpio_request(struct gpio_chip *chip, unsigned int offset)
{
	struct pxb_card *card = gpiochip_get_data(chip);
	u8 needed = pxb_known_outputs(card, BIT(offset));
	unsigned long flags;
	int err = 0;

	if (offset < PXB_FIRST_OUTPUT)
		return 0;
	raw_spin_lock_irqsave(&card->lock, flags);
	if ((card->known & needed) != needed)
		err = -ENODATA;
	else
		card->outputs_requested++;
	raw_spin_unlock_irqrestore(&card->lock, flags);
	return err;
}

static void pxb_gpio_free(struct gpio_chip *chip, unsigned int offset)
{
	struct pxb_card *card = gpiochip_get_data(chip);
	unsigned long flags;

	if (offset >= PXB_FIRST_OUTPUT) {
		raw_spin_lock_irqsave(&card->lock, flags);
		card->outputs_requested--;
		raw_spin_unlock_irqrestore(&card->lock, flags);
	}
}

/* The inputs' interrupts, raised by the sampler. */

static void pxb_irq_mask(struct irq_data *data)
{
	struct gpio_chip *chip = irq_data_get_irq_chip_data(data);
	struct pxb_card *card = gpiochip_get_data(chip);
	irq_hw_number_t line = irqd_to_hwirq(data);
	unsigned long flags;

	raw_spin_lock_irqsave(&card->lock, flags);
	card->irq_enabled &= ~BIT(line);
	raw_spin_unlock_irqrestore(&card->lock, flags);
	gpiochip_disable_irq(chip, line);
}

static void pxb_irq_unmask(struct irq_data *data)
{
	struct gpio_chip *chip = irq_data_get_irq_chip_data(data);
	struct pxb_card *card = gpiochip_get_data(chip);
	irq_hw_number_t line = irqd_to_hwirq(data);
	unsigned long flags;

	gpiochip_enable_irq(chip, line);
	raw_spin_lock_irqsave(&card->lock, flags);
	card->irq_enabled |= BIT(line);
	pxb_sampler_want(card);
	raw_spin_unlock_irqrestore(&card->lock, flags);
}

static int pxb_irq_set_type(struct irq_data *data, unsigned int type)
{
	struct gpio_chip *chip = irq_data_get_irq_chip_data(data);
	struct pxb_card *card = gpiochip_get_data(chip);
	irq_hw_number_t line = irqd_to_hwirq(data);
	unsigned long flags;

	/* A sampled input has edges only. */
	if (type & ~IRQ_TYPE_EDGE_BOTH || !type)
		return -EINVAL;
	raw_spin_lock_irqsave(&card->lock, flags);
	card->irq_rising = (card->irq_rising & ~BIT(line)) |
			   (type & IRQ_TYPE_EDGE_RISING ? BIT(line) : 0);
	card->irq_falling = (card->irq_falling & ~BIT(line)) |
			    (type & IRQ_TYPE_EDGE_FALLING ? BIT(line) : 0);
	raw_spin_unlock_irqrestore(&card->lock, flags);
	return 0;
}

static const struct irq_chip pxb_irq_chip = {
	.name = PXB_NAME,
	.irq_mask = pxb_irq_mask,
	.irq_unmask = pxb_irq_unmask,
	.irq_set_type = pxb_irq_set_type,
	.flags = IRQCHIP_IMMUTABLE | IRQCHIP_SKIP_SET_WAKE,
	GPIOCHIP_IRQ_RESOURCE_HELPERS,
};

/* Only the inputs have interrupts. */
static void pxb_irq_valid_mask(struct gpio_chip *chip, unsigned long *valid, unsigned int ngpios)
{
	bitmap_clear(valid, PXB_FIRST_OUTPUT, ngpios - PXB_FIRST_OUTPUT);
}

static int pxb_gpio_add(struct device *dev, struct pxb_card *card)
{
	struct gpio_chip *chip = &card->chip;
	unsigned int line;

	for (line = 0; line < PXB_LINES; line++) {
		bool output = line >= PXB_FIRST_OUTPUT;

		snprintf(card->line_name[line], PXB_LINE_NAME_SIZE, "%s-%s%u", card->misc_name,
			 output ? "DO" : "DI", output ? line - PXB_FIRST_OUTPUT : line);
		card->line_names[line] = card->line_name[line];
	}

	chip->label = card->misc_name;
	chip->parent = dev;
	chip->owner = THIS_MODULE;
	chip->base = -1;
	chip->ngpio = PXB_LINES;
	chip->names = card->line_names;
	chip->can_sleep = false;
	chip->request = pxb_gpio_request;
	chip->free = pxb_gpio_free;
	chip->get_direction = pxb_gpio_get_direction;
	chip->direction_input = pxb_gpio_direction_input;
	chip->direction_output = pxb_gpio_direction_output;
	chip->get = pxb_gpio_get;
	chip->get_multiple = pxb_gpio_get_multiple;
	chip->set = pxb_gpio_set;
	chip->set_multiple = pxb_gpio_set_multiple;
	if (card->period) {
		struct gpio_irq_chip *girq = &chip->irq;

		gpio_irq_chip_set_chip(girq, &pxb_irq_chip);
		girq->handler = handle_simple_irq;
		girq->default_type = IRQ_TYPE_NONE;
		girq->init_valid_mask = pxb_irq_valid_mask;
	}
	return devm_gpiochip_add_data(dev, chip, card);
}

/* IIO D/A channels */

static void pxb_da_channels_init(struct pxb_card *card)
{
	unsigned int n;

	for (n = 0; n < PXB_DA_CHANNELS; n++) {
		struct iio_chan_spec *chan = &card->channels[n];

		chan->type = card->config->range[n] == PXB_CURRENT ? IIO_CURRENT : IIO_VOLTAGE;
		chan->indexed = 1;
		chan->output = 1;
		chan->channel = n;
		chan->info_mask_separate = BIT(IIO_CHAN_INFO_RAW) | BIT(IIO_CHAN_INFO_SCALE) |
					   BIT(IIO_CHAN_INFO_OFFSET);
	}
}

static int pxb_da_read_raw(struct iio_dev *indio_dev, struct iio_chan_spec const *chan,
			   int *val, int *val2, long mask)
{
	struct pxb_card *card = iio_priv(indio_dev);
	enum pxb_range range = card->config->range[chan->channel];
	unsigned long flags;
	int result = IIO_VAL_INT;

	switch (mask) {
	case IIO_CHAN_INFO_RAW:
		raw_spin_lock_irqsave(&card->lock, flags);
		if (card->known & PXB_KNOWN_DA(chan->channel))
			*val = card->da_code[chan->channel];
		else
			result = -ENODATA;
		raw_spin_unlock_irqrestore(&card->lock, flags);
		return result;
	case IIO_CHAN_INFO_SCALE:
		/*
		 * Millivolts or milliamperes per code: 4095 gives +5 V
		 * unipolar or 20 mA; bipolar, each code is 5 V / 2048.
		 */
		*val = range == PXB_CURRENT ? 20 : 5000;
		*val2 = range == PXB_BIPOLAR ? 2048 : PXB_DA_MAX;
		return IIO_VAL_FRACTIONAL;
	case IIO_CHAN_INFO_OFFSET:
		/* Bipolar, code 2048 is 0 V (code 0 is -5 V). */
		*val = range == PXB_BIPOLAR ? -2048 : 0;
		return IIO_VAL_INT;
	default:
		return -EINVAL;
	}
}

static int pxb_da_write_raw(struct iio_dev *indio_dev, struct iio_chan_spec const *chan,
			    int val, int val2, long mask)
{
	struct pxb_card *card = iio_priv(indio_dev);
	unsigned long flags;

	if (mask != IIO_CHAN_INFO_RAW)
		return -EINVAL;
	if (val < 0 || val > PXB_DA_MAX || val2 != 0)
		return -EINVAL;
	raw_spin_lock_irqsave(&card->lock, flags);
	pxb_write_da(card, chan->channel, val);
	raw_spin_unlock_irqrestore(&card->lock, flags);
	return 0;
}

static const struct iio_info pxb_da_info = {
	.read_raw = pxb_da_read_raw,
	.write_raw = pxb_da_write_raw,
};

/*
 * The device node: offset k is port base + k. A write is a run of bytes
 * from the file offset to at most port 13, made in one lock hold; a D/A
 * channel's high byte written alone waits in the file until its low byte
 * comes, so that the card latches the two together whoever writes between.
 */

static int pxb_node_open(struct inode *inode, struct file *file)
{
	struct miscdevice *misc = file->private_data;
	struct pxb_file *opened = kzalloc(sizeof(*opened), GFP_KERNEL);

	if (!opened)
		return -ENOMEM;
	opened->card = container_of(misc, struct pxb_card, misc);
	file->private_data = opened;
	return 0;
}

static int pxb_node_release(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

/* The byte that a read of write-only port k gives: the shadow's, if known. */
static bool pxb_shadow_byte(struct pxb_card *card, unsigned int port, u8 *value)
{
	unsigned int channel = port / 2;

	if (port == PXB_DO_PORT0) {
		*value = card->output_word & 0xff;
		return card->known & PXB_KNOWN_DO0;
	}
	if (port == PXB_DO_PORT1) {
		*value = card->output_word >> 8;
		return card->known & PXB_KNOWN_DO1;
	}
	*value = port % 2 ? card->da_code[channel] & 0xff : card->da_code[channel] >> 8;
	return card->known & PXB_KNOWN_DA(channel);
}

static ssize_t pxb_node_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct pxb_file *opened = file->private_data;
	struct pxb_card *card = opened->card;
	loff_t offset = *ppos;
	u8 bytes[PXB_PORTS];
	unsigned long flags;
	size_t done = 0;

	if (count == 0 || offset < 0 || offset >= PXB_PORTS)
		return 0;
	count = min_t(size_t, count, PXB_PORTS - offset);
	raw_spin_lock_irqsave(&card->lock, flags);
	for (; done < count; done++) {
		unsigned int port = offset + done;

		if (port == PXB_DI_PORT0 || port == PXB_DI_PORT1) {
			unsigned int shift = port == PXB_DI_PORT0 ? 0 : 8;

			bytes[done] = inb(card->base + port);
			opened->inputs_read |= port == PXB_DI_PORT0 ? BIT(0) : BIT(1);
			opened->inputs_seen = (opened->inputs_seen & ~(0xff << shift)) |
					      bytes[done] << shift;
		} else if (!pxb_shadow_byte(card, port, &bytes[done])) {
			break;
		}
	}
	raw_spin_unlock_irqrestore(&card->lock, flags);
	if (done == 0)
		return -ENODATA;
	if (copy_to_user(buf, bytes, done))
		return -EFAULT;
	*ppos = offset + done;
	return done;
}

/* One run of bytes from port first, under card->lock. */
static void pxb_write_run(struct pxb_file *opened, unsigned int first, const u8 *bytes,
			  size_t count)
{
	struct pxb_card *card = opened->card;
	size_t i;

	for (i = 0; i < count; i++) {
		unsigned int port = first + i;
		unsigned int channel = port / 2;

		if (port == PXB_DO_PORT0) {
			card->output_word = (card->output_word & 0xff00) | bytes[i];
			pxb_write_output_port(card, 0);
		} else if (port == PXB_DO_PORT1) {
			card->output_word = (card->output_word & 0x00ff) | bytes[i] << 8;
			pxb_write_output_port(card, 1);
		} else if (port % 2 == 0 && i + 1 < count) {
			/* A whole code. */
			pxb_write_da(card, channel, bytes[i] << 8 | bytes[i + 1]);
			opened->pending &= ~BIT(channel);
			i++;
		} else if (port % 2 == 0) {
			/* A high byte alone: it waits for its low byte. */
			opened->pending_high[channel] = bytes[i];
			opened->pending |= BIT(channel);
		} else if (opened->pending & BIT(channel)) {
			pxb_write_da(card, channel, opened->pending_high[channel] << 8 | bytes[i]);
			opened->pending &= ~BIT(channel);
		} else {
			/*
			 * A low byte alone: the card latches it with the high
			 * byte it holds, the one of the code last written.
			 */
			outb(bytes[i], card->base + port);
			card->da_code[channel] = (card->da_code[channel] & 0xff00) | bytes[i];
		}
	}
}

static ssize_t pxb_node_write(struct file *file, const char __user *buf, size_t count,
			      loff_t *ppos)
{
	struct pxb_file *opened = file->private_data;
	struct pxb_card *card = opened->card;
	u8 bytes[PXB_WRITABLE_PORTS];
	loff_t offset = *ppos;
	unsigned long flags;
	ssize_t result;

	if (count == 0)
		return 0;
	if (offset < 0 || offset >= PXB_PORTS)
		return -ENXIO;
	/* The input ports are read-only. */
	if (offset >= PXB_WRITABLE_PORTS)
		return -EINVAL;
	count = min_t(size_t, count, PXB_WRITABLE_PORTS - offset);
	if (copy_from_user(bytes, buf, count))
		return -EFAULT;
	raw_spin_lock_irqsave(&card->lock, flags);
	if (offset + count > PXB_DO_PORT1 && card->outputs_requested) {
		result = -EBUSY;
	} else {
		pxb_write_run(opened, offset, bytes, count);
		result = count;
	}
	raw_spin_unlock_irqrestore(&card->lock, flags);
	if (result > 0)
		*ppos = offset + result;
	return result;
}

/*
 * Readable when an input port that the file has read has changed since it
 * read it last, or before it has read one: the sampler wakes the pollers
 * when the word changes. Without a sampler (poll_us=0) always readable.
 */
static __poll_t pxb_node_poll(struct file *file, poll_table *wait)
{
	struct pxb_file *opened = file->private_data;
	struct pxb_card *card = opened->card;
	__poll_t mask = EPOLLOUT | EPOLLWRNORM;
	unsigned long flags;
	u16 watched, word;

	if (!card->period)
		return mask | EPOLLIN | EPOLLRDNORM;
	poll_wait(file, &card->pollers, wait);
	raw_spin_lock_irqsave(&card->lock, flags);
	if (!opened->inputs_read) {
		mask |= EPOLLIN | EPOLLRDNORM;
	} else {
		watched = (opened->inputs_read & BIT(0) ? 0x00ff : 0) |
			  (opened->inputs_read & BIT(1) ? 0xff00 : 0);
		word = pxb_read_inputs(card);
		if ((word ^ opened->inputs_seen) & watched)
			mask |= EPOLLIN | EPOLLRDNORM;
	}
	/* Anyone waiting, here or through an epoll set, wants the sampler. */
	if (wq_has_sleeper(&card->pollers))
		pxb_sampler_want(card);
	raw_spin_unlock_irqrestore(&card->lock, flags);
	return mask;
}

static loff_t pxb_node_llseek(struct file *file, loff_t offset, int whence)
{
	return fixed_size_llseek(file, offset, whence, PXB_PORTS);
}

static const struct file_operations pxb_node_fops = {
	.owner = THIS_MODULE,
	.open = pxb_node_open,
	.release = pxb_node_release,
	.read = pxb_node_read,
	.write = pxb_node_write,
	.poll = pxb_node_poll,
	.llseek = pxb_node_llseek,
};

static ssize_t base_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct miscdevice *misc = dev_get_drvdata(dev);
	struct pxb_card *card = container_of(misc, struct pxb_card, misc);

	return sysfs_emit(buf, "0x%03x\n", card->base);
}
static DEVICE_ATTR_RO(base);

static struct attribute *pxb_node_attrs[] = {
	&dev_attr_base.attr,
	NULL,
};
ATTRIBUTE_GROUPS(pxb_node);

static void pxb_misc_remove(void *data)
{
	misc_deregister(data);
}

static int pxb_misc_add(struct device *dev, struct pxb_card *card)
{
	int err;

	card->misc.minor = MISC_DYNAMIC_MINOR;
	card->misc.name = card->misc_name;
	card->misc.fops = &pxb_node_fops;
	card->misc.parent = dev;
	card->misc.mode = 0660;
	card->misc.groups = pxb_node_groups;
	err = misc_register(&card->misc);
	if (err)
		return err;
	return devm_add_action_or_reset(dev, pxb_misc_remove, &card->misc);
}

/* The platform device of one card */

static int pxb_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	const struct pxb_card_config *config = dev_get_platdata(dev);
	struct iio_dev *indio_dev;
	struct pxb_card *card;
	int err;

	indio_dev = devm_iio_device_alloc(dev, sizeof(*card));
	if (!indio_dev)
		return -ENOMEM;
	card = iio_priv(indio_dev);
	card->index = pdev->id;
	card->base = config->base;
	card->config = config;
	/* Kept as it is, the card holds values the driver does not know. */
	card->known = config->keep ? 0 : PXB_KNOWN_ALL;
	card->period = ns_to_ktime((u64)poll_us * NSEC_PER_USEC);
	raw_spin_lock_init(&card->lock);
	init_waitqueue_head(&card->pollers);
	pxb_hrtimer_setup(&card->sampler, pxb_sample, CLOCK_MONOTONIC, HRTIMER_MODE_REL_SOFT);
	snprintf(card->misc_name, sizeof(card->misc_name), PXB_NAME "-%u", card->index);

	/* The region only: a failed probe must not release other claims. */
	if (!devm_request_region(dev, card->base, PXB_PORTS, card->misc_name))
		return dev_err_probe(dev, -EBUSY,
				     "I/O ports 0x%03x-0x%03x are in use (see /proc/ioports); card %u not set up\n",
				     card->base, card->base + PXB_PORTS - 1, card->index);

	/* Stopped after everything that could start it is gone. */
	err = devm_add_action_or_reset(dev, pxb_sampler_stop, card);
	if (err)
		return err;

	err = pxb_gpio_add(dev, card);
	if (err)
		return dev_err_probe(dev, err, "cannot add the gpiochip\n");

	pxb_da_channels_init(card);
	indio_dev->name = card->misc_name;
	indio_dev->info = &pxb_da_info;
	indio_dev->modes = INDIO_DIRECT_MODE;
	indio_dev->channels = card->channels;
	indio_dev->num_channels = PXB_DA_CHANNELS;
	err = devm_iio_device_register(dev, indio_dev);
	if (err)
		return dev_err_probe(dev, err, "cannot register the D/A channels\n");

	err = pxb_misc_add(dev, card);
	if (err)
		return dev_err_probe(dev, err, "cannot add /dev/%s\n", card->misc_name);

	platform_set_drvdata(pdev, card);
	dev_info(dev, "card %u at 0x%03x: /dev/%s, GPIO lines %s-*, IIO device %s\n",
		 card->index, card->base, card->misc_name, card->misc_name,
		 dev_name(&indio_dev->dev));
	return 0;
}

/*
 * The kernel's ISA bus (isa_register_driver) would match and probe each
 * card, but Debian's kernels are built without it (CONFIG_ISA_BUS unset).
 * So each card is a platform device "pxb7342.N", bound to this driver
 * explicitly: the driver's name differs from the devices', so that nothing
 * binds them by name, and device_driver_attach() returns the probe's own
 * error, which the load then fails with.
 */
static struct platform_driver pxb_driver = {
	.probe = pxb_probe,
	.driver = {
		.name = PXB_NAME "-card",
		/* An open device node holds the module, not the card: no unbind. */
		.suppress_bind_attrs = true,
		.probe_type = PROBE_FORCE_SYNCHRONOUS,
	},
};

static bool pxb_valid_base(unsigned int base)
{
	return base >= PXB_LOWEST_BASE && base <= PXB_HIGHEST_BASE && base % PXB_PORTS == 0;
}

static int pxb_parse_range(const char *name, size_t length, enum pxb_range *range)
{
	unsigned int r;

	for (r = 0; r < ARRAY_SIZE(pxb_range_names); r++) {
		const char *known = pxb_range_names[r];

		if (strlen(known) == length && !strncmp(name, known, length)) {
			*range = r;
			return 0;
		}
	}
	return -EINVAL;
}

/* "uni", or six ranges joined by ':' ("bi:bi:uni:uni:current:uni"). */
static int pxb_parse_jumpers(const char *text, enum pxb_range *range)
{
	unsigned int n = 0;
	const char *at = text;

	for (;;) {
		size_t length = strcspn(at, ":");

		if (n == PXB_DA_CHANNELS || pxb_parse_range(at, length, &range[n]))
			return -EINVAL;
		n++;
		if (!at[length])
			break;
		at += length + 1;
	}
	if (n == 1) {
		for (; n < PXB_DA_CHANNELS; n++)
			range[n] = range[0];
	}
	return n == PXB_DA_CHANNELS ? 0 : -EINVAL;
}

static int __init pxb_configure(unsigned int cards)
{
	unsigned int i;

	if (nr_start > cards || nr_jumpers > cards) {
		pr_err("start= and jumpers= name at most one value per card of io= (%u)\n", cards);
		return -EINVAL;
	}
	if (poll_us && (poll_us < PXB_POLL_US_MIN || poll_us > PXB_POLL_US_MAX)) {
		pr_err("poll_us=%u: 0 (no sampling) or %u to %u microseconds\n", poll_us,
		       PXB_POLL_US_MIN, PXB_POLL_US_MAX);
		return -EINVAL;
	}
	for (i = 0; i < cards; i++) {
		struct pxb_card_config *config = &pxb_configs[i];

		config->base = io[i];
		if (!pxb_valid_base(io[i])) {
			pr_err("io=0x%x (card %u): SW1 sets a multiple of 0x10 from 0x200 to 0x3f0\n",
			       io[i], i);
			return -EINVAL;
		}
		config->keep = false;
		if (i < nr_start && strcmp(start[i], "zero")) {
			if (strcmp(start[i], "keep")) {
				pr_err("start=%s (card %u): zero or keep\n", start[i], i);
				return -EINVAL;
			}
			config->keep = true;
		}
		memset(config->range, 0, sizeof(config->range));
		if (i < nr_jumpers && pxb_parse_jumpers(jumpers[i], config->range)) {
			pr_err("jumpers=%s (card %u): uni, bi or current, for all six channels or six joined by ':'\n",
			       jumpers[i], i);
			return -EINVAL;
		}
	}
	return 0;
}

static void pxb_remove_devices(void)
{
	int i;

	for (i = PXB_MAX_CARDS - 1; i >= 0; i--) {
		platform_device_unregister(pxb_devices[i]);
		pxb_devices[i] = NULL;
	}
}

static int __init pxb_init(void)
{
	unsigned int cards = nr_io ? nr_io : 1;
	unsigned int i;
	int err;

	err = pxb_configure(cards);
	if (err)
		return err;

	err = platform_driver_register(&pxb_driver);
	if (err)
		return err;
	for (i = 0; i < cards; i++) {
		struct platform_device *pdev;

		pdev = platform_device_register_data(NULL, PXB_NAME, i, &pxb_configs[i],
						     sizeof(pxb_configs[i]));
		if (IS_ERR(pdev)) {
			err = PTR_ERR(pdev);
			goto undo;
		}
		pxb_devices[i] = pdev;
		err = device_driver_attach(&pxb_driver.driver, &pdev->dev);
		if (err)
			goto undo;
	}
	/* Every card is set up: only now is any written, each once. */
	for (i = 0; i < cards; i++) {
		if (!pxb_configs[i].keep)
			pxb_write_start_state(platform_get_drvdata(pxb_devices[i]));
	}
	return 0;

undo:
	pxb_remove_devices();
	platform_driver_unregister(&pxb_driver);
	return err;
}
module_init(pxb_init);

/* Leaves the card's outputs as they are. */
static void __exit pxb_exit(void)
{
	pxb_remove_devices();
	platform_driver_unregister(&pxb_driver);
}
module_exit(pxb_exit);

MODULE_DESCRIPTION("PXB-7342 ISA I/O card: GPIO lines, IIO D/A channels and a port device");
MODULE_LICENSE("Dual MIT/GPL");
